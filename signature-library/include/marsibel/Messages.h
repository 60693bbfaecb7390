// Access to an open CMS signed message, and the small conversions that the
// library's other functions use: integers as big-endian bytes, the current
// UTC time as compact text (YYMMDDhhmmss) and the signing-time attribute.
//
// The message handle that _SignedDataLoad hands out is the caller's: it is
// closed with CryptMsgClose. Buffers handed out are blocks of the C heap one
// byte longer than the data and zero-filled; the caller frees them with free().
#pragma once

#include <stdint.h>

#include "marsibel/Export.h"
#include "marsibel/SharedString.h"
#include "platform/wincrypt.h"

// 0 loaded; -111 no provider; -101 the message could not be opened; -102 the
// bytes are not a decodable message (*phMsg null).
MARSIBEL_API int32_t _SignedDataLoad(HCRYPTMSG* phMsg, const BYTE* pbData, DWORD cbData);
// 1 with a copy of the encoded message; -104, -120, -401.
MARSIBEL_API int32_t _SignedDataUnLoad(HCRYPTMSG hMsg, BYTE** ppbData, DWORD* pcbData);
// 1 with a copy of the content; -309 no content; -104, -103, -401; -420.
MARSIBEL_API int32_t _SignedDataExtractContent(HCRYPTMSG hMsg, BYTE** ppbData, DWORD* pcbData);
// The message type (low byte of CMSG_TYPE_PARAM); -309, -104, -103, -401; -420.
MARSIBEL_API int32_t _SignedDataExtractType(HCRYPTMSG hMsg);
// The number of signers; -607 null handle; -103.
MARSIBEL_API int32_t _SignedDataGetSignerInfoCount(HCRYPTMSG hMsg);
// The number of certificates (CRLs); -104, -103, -401.
MARSIBEL_API int32_t _SignedDataGetCertCount(HCRYPTMSG hMsg);
MARSIBEL_API int32_t _SignedDataGetCrlCount(HCRYPTMSG hMsg);
// 0 with the signer's certificate and the message's store, both the caller's
// (CertFreeCertificateContext, CertCloseStore); -104, -103, -401; -106 store
// not opened; -107 certificate not found (the store is handed out then too);
// -403.
MARSIBEL_API int32_t _SignedDataGetSignerCert(HCRYPTMSG hMsg, DWORD dwIndex, PCCERT_CONTEXT* ppCert,
                                              HCERTSTORE* phStore);
// Adds the message's CA certificates to the current user's "CA" store; 0, or
// the code of the last index that failed; -417.
MARSIBEL_API int32_t _SignedDataInstallChain(HCRYPTMSG hMsg);

// The value big-endian into count bytes (bytes beyond the fourth from the
// right are 0); 1.
MARSIBEL_API int32_t _IntToChar(BYTE* pbOut, int32_t count, uint32_t value);
// The big-endian value of count bytes (1 to 4; of more, the last four).
MARSIBEL_API uint32_t _CharToInt(const BYTE* pbIn, int32_t count);
// The current UTC time as 12 digits YYMMDDhhmmss; null without memory.
MARSIBEL_API SharedString _GetGMTTime(void);
// Builds the signing-time attribute (1.2.840.113549.1.9.5, one value: the 15
// bytes of a DER UTCTime) from a compact time text, or from the current time
// when the text is null or empty. 0 built; -203 a text that is not 12 digits;
// -401 no memory (the record untouched).
MARSIBEL_API int32_t _CreateSigningTimeAttr(CRYPT_ATTRIBUTE* pAttr, const char* aszTime);
// Frees what _CreateSigningTimeAttr allocated; 1.
MARSIBEL_API int32_t _DestroySigningTimeAttr(CRYPT_ATTRIBUTE attr);
