// Certificate and CRL contexts and the properties of certificate contexts
// (platform/src/cert).
//
// A certificate context holds the encoded certificate and its decoded
// CERT_INFO (serial numbers least significant byte first, names as their
// encoded bytes, validity as FILETIME in UTC, extensions as their raw DER
// values). Contexts are reference counted: CertDuplicateCertificateContext
// adds a reference, CertFreeCertificateContext drops one.
#pragma once

#include "platform/wincrypt.h"

// ---------------------------------------------------------------------------
// Encoding types
#define CERT_ENCODING_TYPE_MASK 0x0000FFFF
#define CMSG_ENCODING_TYPE_MASK 0xFFFF0000

// ---------------------------------------------------------------------------
// Certificate contexts

PLATFORM_API PCCERT_CONTEXT CertCreateCertificateContext(DWORD dwCertEncodingType, const BYTE* pbCertEncoded,
                                                         DWORD cbCertEncoded);
PLATFORM_API PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext);
PLATFORM_API BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext);

// Issuer and serial number equal (serials compared as integers).
PLATFORM_API BOOL CertCompareCertificate(DWORD dwCertEncodingType, PCERT_INFO pCertId1, PCERT_INFO pCertId2);
// Encoded names byte for byte.
PLATFORM_API BOOL CertCompareCertificateName(DWORD dwCertEncodingType, PCERT_NAME_BLOB pCertName1,
                                             PCERT_NAME_BLOB pCertName2);
PLATFORM_API BOOL CertComparePublicKeyInfo(DWORD dwCertEncodingType, PCERT_PUBLIC_KEY_INFO pPublicKey1,
                                           PCERT_PUBLIC_KEY_INFO pPublicKey2);
// The key's length in bits (RSA modulus, DSA prime, EC field); 0 when unknown.
PLATFORM_API DWORD CertGetPublicKeyLength(DWORD dwCertEncodingType, PCERT_PUBLIC_KEY_INFO pPublicKey);
PLATFORM_API PCERT_EXTENSION CertFindExtension(LPCSTR pszObjId, DWORD cExtensions, CERT_EXTENSION rgExtensions[]);
// Compares the serial number of pCertId with the entries of each CRL: FALSE
// with CRYPT_E_REVOKED when it is listed, TRUE otherwise.
PLATFORM_API BOOL CertVerifyCRLRevocation(DWORD dwCertEncodingType, PCERT_INFO pCertId, DWORD cCrlInfo,
                                          PCRL_INFO rgpCrlInfo[]);

// Digests of encoded data (Algid 0 means SHA-1).
PLATFORM_API BOOL CryptHashCertificate(HCRYPTPROV_LEGACY hCryptProv, ALG_ID Algid, DWORD dwFlags,
                                       const BYTE* pbEncoded, DWORD cbEncoded, BYTE* pbComputedHash,
                                       DWORD* pcbComputedHash);

// Signature checks (OpenSSL).
#define CRYPT_VERIFY_CERT_SIGN_SUBJECT_BLOB 1
#define CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT 2
#define CRYPT_VERIFY_CERT_SIGN_SUBJECT_CRL 3
#define CRYPT_VERIFY_CERT_SIGN_ISSUER_PUBKEY 1
#define CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT 2
#define CRYPT_VERIFY_CERT_SIGN_ISSUER_CHAIN 3
#define CRYPT_VERIFY_CERT_SIGN_ISSUER_NULL 4
PLATFORM_API BOOL CryptVerifyCertificateSignatureEx(HCRYPTPROV_LEGACY hCryptProv, DWORD dwCertEncodingType,
                                                    DWORD dwSubjectType, void* pvSubject, DWORD dwIssuerType,
                                                    void* pvIssuer, DWORD dwFlags, void* pvExtra);

// ---------------------------------------------------------------------------
// Properties of certificate contexts

#define CERT_KEY_PROV_HANDLE_PROP_ID 1
#define CERT_KEY_PROV_INFO_PROP_ID 2
#define CERT_SHA1_HASH_PROP_ID 3
#define CERT_MD5_HASH_PROP_ID 4
#define CERT_HASH_PROP_ID CERT_SHA1_HASH_PROP_ID
#define CERT_KEY_CONTEXT_PROP_ID 5
#define CERT_KEY_SPEC_PROP_ID 6
#define CERT_FRIENDLY_NAME_PROP_ID 11
#define CERT_KEY_IDENTIFIER_PROP_ID 20
#define CERT_SHA256_HASH_PROP_ID 107
#define CERT_FIRST_USER_PROP_ID 0x8000
#define CERT_LAST_USER_PROP_ID 0xFFFF

// Flags of CertSetCertificateContextProperty.
#define CERT_STORE_NO_CRYPT_RELEASE_FLAG 0x00000001
#define CERT_SET_PROPERTY_IGNORE_PERSIST_ERROR_FLAG 0x80000000
#define CERT_SET_PROPERTY_INHIBIT_PERSIST_FLAG 0x40000000

// Key specifications and provider flags of CRYPT_KEY_PROV_INFO.
#define AT_KEYEXCHANGE 1
#define AT_SIGNATURE 2
#define CERT_SET_KEY_PROV_HANDLE_PROP_ID 0x00000001
#define CERT_SET_KEY_CONTEXT_PROP_ID 0x00000001

struct CRYPT_KEY_PROV_PARAM {
    DWORD dwParam;
    BYTE* pbData;
    DWORD cbData;
    DWORD dwFlags;
};
using PCRYPT_KEY_PROV_PARAM = CRYPT_KEY_PROV_PARAM*;

// Where a certificate's private key lives. As a property value it is one
// self-contained block: the strings and parameters follow the structure.
struct CRYPT_KEY_PROV_INFO {
    LPWSTR pwszContainerName;
    LPWSTR pwszProvName;
    DWORD dwProvType;
    DWORD dwFlags;
    DWORD cProvParam;
    PCRYPT_KEY_PROV_PARAM rgProvParam;
    DWORD dwKeySpec;
};
using PCRYPT_KEY_PROV_INFO = CRYPT_KEY_PROV_INFO*;

// A provider handle cached on a context (CERT_KEY_CONTEXT_PROP_ID).
struct CERT_KEY_CONTEXT {
    DWORD cbSize;
    union {
        HCRYPTPROV hCryptProv;
        NCRYPT_KEY_HANDLE hNCryptKey;
    };
    DWORD dwKeySpec;
};
using PCERT_KEY_CONTEXT = CERT_KEY_CONTEXT*;

// pvData: CRYPT_KEY_PROV_INFO* for CERT_KEY_PROV_INFO_PROP_ID, HCRYPTPROV*
// for CERT_KEY_PROV_HANDLE_PROP_ID, CERT_KEY_CONTEXT* for
// CERT_KEY_CONTEXT_PROP_ID, CRYPT_DATA_BLOB* for every other property
// (CERT_FRIENDLY_NAME_PROP_ID: a NUL-terminated UTF-16 text). NULL deletes
// the property. Properties of a context of a system store are stored beside
// its certificate (except the provider handles, which live in memory only).
PLATFORM_API BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, DWORD dwFlags,
                                                    const void* pvData);
// Size query with pvData NULL; ERROR_MORE_DATA when the buffer is too small;
// CRYPT_E_NOT_FOUND when the property is absent. The hashes and the key
// identifier are computed when they were never set.
PLATFORM_API BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, void* pvData,
                                                    DWORD* pcbData);
// The next property identifier after dwPropId (0 starts), 0 at the end.
PLATFORM_API DWORD CertEnumCertificateContextProperties(PCCERT_CONTEXT pCertContext, DWORD dwPropId);

// ---------------------------------------------------------------------------
// CRL contexts

PLATFORM_API PCCRL_CONTEXT CertCreateCRLContext(DWORD dwCertEncodingType, const BYTE* pbCrlEncoded,
                                                DWORD cbCrlEncoded);
PLATFORM_API PCCRL_CONTEXT CertDuplicateCRLContext(PCCRL_CONTEXT pCrlContext);
PLATFORM_API BOOL CertFreeCRLContext(PCCRL_CONTEXT pCrlContext);
// *ppCrlEntry = the entry of the certificate's serial number, or NULL.
PLATFORM_API BOOL CertFindCertificateInCRL(PCCERT_CONTEXT pCert, PCCRL_CONTEXT pCrlContext, DWORD dwFlags,
                                           void* pvReserved, PCRL_ENTRY* ppCrlEntry);
