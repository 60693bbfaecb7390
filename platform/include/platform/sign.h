// Making signed messages: CryptSignMessage and the description of a new
// signer that CryptMsgControl(CMSG_CTRL_ADD_SIGNER) takes.
//
// A new signer is made with the certificate's private key from the software
// key provider (keys.h): its signed attributes are the caller's plus
// contentType and messageDigest, encoded as a DER-sorted SET; it is
// identified by issuer and serial number (version 1). The content is hashed
// in place: nothing but the final message is allocated for it.
#pragma once

#include <cstddef>

#include "platform/keys.h"
#include "platform/wincrypt.h"

struct CMSG_SIGNER_ENCODE_INFO {
    DWORD cbSize;
    PCERT_INFO pCertInfo;
    union {
        HCRYPTPROV hCryptProv;
        NCRYPT_KEY_HANDLE hNCryptKey;
    };
    DWORD dwKeySpec;
    CRYPT_ALGORITHM_IDENTIFIER HashAlgorithm;
    void* pvHashAuxInfo;
    DWORD cAuthAttr;
    PCRYPT_ATTRIBUTE rgAuthAttr;
    DWORD cUnauthAttr;
    PCRYPT_ATTRIBUTE rgUnauthAttr;
    // The CMS fields, read only when cbSize covers them (callers that
    // give the size without them keep the defaults: issuer and serial number
    // of pCertInfo, rsaEncryption or the ECDSA identifier of the digest).
    // SignerId: dwIdChoice 0 takes pCertInfo; CERT_ID_ISSUER_SERIAL_NUMBER
    // names the signer by that issuer and serial; CERT_ID_KEY_IDENTIFIER by a
    // subject key identifier (a version 3 signer).
    CERT_ID SignerId;
    // The signatureAlgorithm to write: rsaEncryption or the
    // shaNWithRSAEncryption of the digest for an RSA key, the
    // ecdsa-with-SHAn of the digest for an EC key; anything else gives
    // NTE_BAD_ALGID. A null identifier keeps the default. Parameters, when
    // given, are written as given (RSA; NULL otherwise).
    CRYPT_ALGORITHM_IDENTIFIER HashEncryptionAlgorithm;
    void* pvHashEncryptionAuxInfo;
};
using PCMSG_SIGNER_ENCODE_INFO = CMSG_SIGNER_ENCODE_INFO*;

struct CRYPT_SIGN_MESSAGE_PARA {
    DWORD cbSize;
    DWORD dwMsgEncodingType;
    PCCERT_CONTEXT pSigningCert;
    CRYPT_ALGORITHM_IDENTIFIER HashAlgorithm;
    void* pvHashAuxInfo;
    DWORD cMsgCert;
    PCCERT_CONTEXT* rgpMsgCert;
    DWORD cMsgCrl;
    PCCRL_CONTEXT* rgpMsgCrl;
    DWORD cAuthAttr;
    PCRYPT_ATTRIBUTE rgAuthAttr;
    DWORD cUnauthAttr;
    PCRYPT_ATTRIBUTE rgUnauthAttr;
    DWORD dwFlags;
    DWORD dwInnerContentType;
    // The CMS field, read only when cbSize covers it: the signatureAlgorithm
    // to write, by the rule of CMSG_SIGNER_ENCODE_INFO's.
    CRYPT_ALGORITHM_IDENTIFIER HashEncryptionAlgorithm;
    void* pvHashEncryptionAuxInfo;
};
using PCRYPT_SIGN_MESSAGE_PARA = CRYPT_SIGN_MESSAGE_PARA*;

// The sizes of the two structures without their CMS fields, the least that
// CryptSignMessage and CMSG_CTRL_ADD_SIGNER accept.
#define CMSG_SIGNER_ENCODE_INFO_BASE_SIZE offsetof(CMSG_SIGNER_ENCODE_INFO, SignerId)
#define CRYPT_SIGN_MESSAGE_PARA_BASE_SIZE offsetof(CRYPT_SIGN_MESSAGE_PARA, HashEncryptionAlgorithm)

// Signs the concatenation of the content parts with the signing
// certificate's private key (found through its CERT_KEY_PROV_INFO_PROP_ID
// property) and encodes a ContentInfo of SignedData: the content inside it
// unless fDetachedSignature, the given certificates and CRLs in the given
// order, one signer. Digests: SHA-1, SHA-256, SHA-384, SHA-512, MD5 by their
// object identifiers. pbSignedBlob null asks for the size (exact; no hashing
// is done for it); a short buffer gives ERROR_MORE_DATA with the size.
// dwFlags and dwInnerContentType must be 0 (data content).
PLATFORM_API BOOL CryptSignMessage(PCRYPT_SIGN_MESSAGE_PARA pSignPara, BOOL fDetachedSignature, DWORD cToBeSigned,
                                   const BYTE* rgpbToBeSigned[], DWORD rgcbToBeSigned[], BYTE* pbSignedBlob,
                                   DWORD* pcbSignedBlob);
