// Making signed messages: CryptSignMessage and the description of a new
// signer that CryptMsgControl(CMSG_CTRL_ADD_SIGNER) takes.
//
// A new signer is made with the certificate's private key from the software
// key provider (keys.h): its signed attributes are the caller's plus
// contentType and messageDigest, encoded as a DER-sorted SET; it is
// identified by issuer and serial number (version 1). The content is hashed
// in place: nothing but the final message is allocated for it.
#pragma once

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
};
using PCRYPT_SIGN_MESSAGE_PARA = CRYPT_SIGN_MESSAGE_PARA*;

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
