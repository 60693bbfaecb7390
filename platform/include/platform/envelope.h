// Enveloped messages (PKCS #7 / CMS EnvelopedData): content enciphered for
// one or more recipient certificates, and opened again with the private key
// of one of them.
//
// Making (CryptEncryptMessage, CryptSignAndEncryptMessage):
// - key transport with RSA PKCS #1 v1.5 to each recipient's public key, the
//   recipient named by issuer and serial number, in the caller's order (the
//   SET of recipients is not re-sorted);
// - content encryption with 3DES-CBC ("1.2.840.113549.3.7") or AES-128,
//   AES-192 or AES-256 in CBC mode ("2.16.840.1.101.3.4.1.2", ".22", ".42");
//   any other algorithm, or a recipient whose key is not RSA, fails with
//   NTE_BAD_ALGID;
// - a fresh random content key and IV for every message (parameters that the
//   caller puts into the algorithm identifier are not used);
// - DER output. A null output buffer asks for the size, which is exact and
//   needs neither the content key nor, for signing, the private key; a short
//   buffer gives ERROR_MORE_DATA with the size.
//
// Opening (CryptDecryptMessage): DER or BER input (indefinite lengths, as
// OpenSSL's -stream output). The first recipient, in the message's order,
// whose certificate is in one of the given stores with a private key (by
// issuer and serial number, or by subject key identifier) deciphers the
// message; its key comes from the software key provider, which asks for a
// protected key's passphrase once per call that deciphers.
#pragma once

#include "platform/sign.h"
#include "platform/wincrypt.h"

#define szOID_RSA_DES_EDE3_CBC "1.2.840.113549.3.7"
#define szOID_NIST_AES128_CBC "2.16.840.1.101.3.4.1.2"
#define szOID_NIST_AES192_CBC "2.16.840.1.101.3.4.1.22"
#define szOID_NIST_AES256_CBC "2.16.840.1.101.3.4.1.42"

struct CRYPT_ENCRYPT_MESSAGE_PARA {
    DWORD cbSize;
    DWORD dwMsgEncodingType;
    HCRYPTPROV_LEGACY hCryptProv;  // not used: the layer chooses
    CRYPT_ALGORITHM_IDENTIFIER ContentEncryptionAlgorithm;
    void* pvEncryptionAuxInfo;     // not used
    DWORD dwFlags;                 // must be 0
    DWORD dwInnerContentType;      // 0 or CMSG_DATA: data; CMSG_SIGNED: the content is a SignedData
};
using PCRYPT_ENCRYPT_MESSAGE_PARA = CRYPT_ENCRYPT_MESSAGE_PARA*;

struct CRYPT_DECRYPT_MESSAGE_PARA {
    DWORD cbSize;
    DWORD dwMsgAndCertEncodingType;
    DWORD cCertStore;
    HCERTSTORE* rghCertStore;
};
using PCRYPT_DECRYPT_MESSAGE_PARA = CRYPT_DECRYPT_MESSAGE_PARA*;

// Enciphers the content for the recipients into a ContentInfo of
// EnvelopedData. No recipient, a null recipient or null arguments:
// E_INVALIDARG.
PLATFORM_API BOOL CryptEncryptMessage(PCRYPT_ENCRYPT_MESSAGE_PARA pEncryptPara, DWORD cRecipientCert,
                                      PCCERT_CONTEXT rgpRecipientCert[], const BYTE* pbToBeEncrypted,
                                      DWORD cbToBeEncrypted, BYTE* pbEncryptedBlob, DWORD* pcbEncryptedBlob);

// Opens an enveloped message. A null pbDecrypted asks for the size: an upper
// bound (the length of the enciphered content; the padding is known only
// once deciphered) that needs no private key; the call that deciphers sets
// the exact length. *ppXchgCert (when asked for) receives the recipient
// certificate that deciphered, the caller's to free; it is null on failure.
// Failures: CRYPT_E_INVALID_MSG_TYPE (not enveloped), CRYPT_E_ASN1_BADTAG
// (malformed), NTE_BAD_ALGID (an algorithm the layer does not do),
// CRYPT_E_NO_DECRYPT_CERT (no recipient's certificate with a private key in
// the stores), the key provider's errors (NTE_BAD_PUBLIC_KEY,
// ERROR_CANCELLED ...), NTE_BAD_DATA (the content does not decipher).
PLATFORM_API BOOL CryptDecryptMessage(PCRYPT_DECRYPT_MESSAGE_PARA pDecryptPara, const BYTE* pbEncryptedBlob,
                                      DWORD cbEncryptedBlob, BYTE* pbDecrypted, DWORD* pcbDecrypted,
                                      PCCERT_CONTEXT* ppXchgCert);

// Signs the content (CryptSignMessage, attached) and envelopes the signed
// message: an EnvelopedData whose content type is signedData and whose
// content is the SignedData.
PLATFORM_API BOOL CryptSignAndEncryptMessage(PCRYPT_SIGN_MESSAGE_PARA pSignPara,
                                             PCRYPT_ENCRYPT_MESSAGE_PARA pEncryptPara, DWORD cRecipientCert,
                                             PCCERT_CONTEXT rgpRecipientCert[], const BYTE* pbToBeSignedAndEncrypted,
                                             DWORD cbToBeSignedAndEncrypted, BYTE* pbSignedAndEncryptedBlob,
                                             DWORD* pcbSignedAndEncryptedBlob);
