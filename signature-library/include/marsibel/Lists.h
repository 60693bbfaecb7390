// Certificate lists, certificate information and signer lists.
//
// Every text field is a NUL-terminated UTF-8 text in its own block of the C
// heap owned by the record (null when the value is absent or empty, except the
// status text, which is always set). A list is released only by its own free
// function.
#pragma once

#include <stdint.h>

#include "marsibel/Export.h"
#include "platform/wincrypt.h"

// One certificate: 23 texts and 5 integers, in this order.
typedef struct CertListItem {
    char* aszHolderName;
    char* aszCompanyName;
    char* aszIcpType;
    char* aszCnpj;
    char* aszCpf;
    char* aszRg;
    char* aszPis;
    char* aszBirthDate;
    char* aszVoterNumber;
    char* aszVoterCity;
    char* aszVoterZone;
    char* aszVoterSection;
    char* aszCei;
    char* aszIssuer;
    char* aszValidFrom;
    char* aszValidTo;
    char* aszSerialNumber;
    char* aszPublicKey;
    char* aszStatusText;
    int32_t iChainStatus;
    int32_t iKeyUsageStatus;
    int32_t iCrlStatus;
    int32_t iStoreSel;
    int32_t iReserved;
    char* aszCrlThisUpdate;
    char* aszCrlNextUpdate;
    char* aszCrlUrl;
    char* aszRevocationDate;
} CertListItem;

// One signer: 25 texts and 4 status codes, in this order.
typedef struct SignerInfoItem {
    char* aszHolderName;
    char* aszCompanyName;
    char* aszIcpType;
    char* aszCnpj;
    char* aszCpf;
    char* aszRg;
    char* aszPis;
    char* aszBirthDate;
    char* aszVoterNumber;
    char* aszVoterCity;
    char* aszVoterZone;
    char* aszVoterSection;
    char* aszCei;
    char* aszIssuer;
    char* aszEmail;
    char* aszValidFrom;
    char* aszValidTo;
    char* aszSigningTime;
    char* aszSerialNumber;
    char* aszPublicKey;
    char* aszStatusText;
    int32_t iSignatureStatus;
    int32_t iChainStatus;
    int32_t iKeyUsageStatus;
    int32_t iCrlStatus;
    char* aszCrlThisUpdate;
    char* aszCrlNextUpdate;
    char* aszCrlUrl;
    char* aszRevocationDate;
} SignerInfoItem;

// Flag bits read by the lists.
#ifndef CHAIN_FLAG_SKIP
#define CHAIN_FLAG_SKIP 0x80u
#endif
#define KEYUSAGE_FLAG_SKIP 0x80u
#define VERIFY_FLAG_NON_ICP_REPORT 0x2u
#define VERIFY_FLAG_AT_CURRENT_TIME 0x10u
#define VERIFY_FLAG_SKIP_CHAIN 0x80u
#define VERIFY_FLAG_SKIP_SIGNATURE 0x100u

// Certificate lists and information.
MARSIBEL_API int32_t _BuildCertsList(HCERTSTORE store, int32_t storeSel, uint32_t chainFlags, uint32_t crlFlags,
                                     uint32_t keyUsageFlags, CertListItem** outList, int32_t* outCount);
MARSIBEL_API int32_t _FreeCertsList(CertListItem* list, int32_t count);
MARSIBEL_API void _BuildCertInfo(PCCERT_CONTEXT cert, uint32_t chainFlags, uint32_t crlFlags, uint32_t keyUsageFlags,
                                 CertListItem** out);
MARSIBEL_API void _FreeCertInfo(CertListItem* item);
MARSIBEL_API int32_t _BuildRecipientsList(HCRYPTMSG message, CertListItem** outList, int32_t* outCount);
MARSIBEL_API int32_t _GetCertificateInfo(PCERT_INFO recipient, CertListItem* record);
MARSIBEL_API int32_t _GetSubjectAltNameByOID(PCCERT_CONTEXT cert, const char* oid, char** outValue,
                                             int32_t* outLength);

// Signer lists.
MARSIBEL_API int32_t _BuildSignerInfoList(HCRYPTMSG message, uint32_t verifyFlags, uint32_t crlFlags, int32_t reserved,
                                          SignerInfoItem** outList, int32_t* outCount);
MARSIBEL_API int32_t _BuildSignerInfoListDetached(HCRYPTMSG message, const BYTE* content, int32_t contentLength,
                                                  uint32_t verifyFlags, uint32_t crlFlags, int32_t reserved,
                                                  SignerInfoItem** outList, int32_t* outCount);
MARSIBEL_API int32_t _FreeSignerInfoList(SignerInfoItem* list, int32_t count);
