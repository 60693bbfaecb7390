// Certificate and CRL contexts, certificate stores, object identifier
// information and the text forms of names.
//
// A certificate context holds the encoded certificate and its decoded
// CERT_INFO (serial numbers least significant byte first, names as their
// encoded bytes, validity as FILETIME in UTC, extensions as their raw DER
// values). Contexts are reference counted: CertDuplicateCertificateContext
// adds a reference, CertFreeCertificateContext drops one.
//
// Stores: memory stores, system stores ("MY", "CA", "ROOT", "ADDRESSBOOK" or
// any other plain name) of the current user and of the machine, each a folder
// on disk, and message stores, a live view of the certificates and CRLs of an
// open signed message.
//
// Name values (CERT_RDN_ATTR values and CERT_RDN_VALUE_BLOB) hold the content
// octets of the DER string as encoded: UTF-8 for UTF8String, UTF-16BE for
// BMPString, UCS-4BE for UniversalString, single bytes (Latin-1) for
// T61String, ASCII for the others. Every text produced here is UTF-8.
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

// ---------------------------------------------------------------------------
// Stores

// Store providers (the pszStoreProvider argument of CertOpenStore).
#define CERT_STORE_PROV_MSG ((LPCSTR)(uintptr_t)1)
#define CERT_STORE_PROV_MEMORY ((LPCSTR)(uintptr_t)2)
#define CERT_STORE_PROV_SYSTEM_A ((LPCSTR)(uintptr_t)9)
#define CERT_STORE_PROV_SYSTEM_W ((LPCSTR)(uintptr_t)10)
#define CERT_STORE_PROV_SYSTEM CERT_STORE_PROV_SYSTEM_W

// Open flags.
#define CERT_STORE_DEFER_CLOSE_UNTIL_LAST_FREE_FLAG 0x00000004
#define CERT_STORE_DELETE_FLAG 0x00000010
#define CERT_STORE_MAXIMUM_ALLOWED_FLAG 0x00001000
#define CERT_STORE_CREATE_NEW_FLAG 0x00002000
#define CERT_STORE_OPEN_EXISTING_FLAG 0x00004000
#define CERT_STORE_READONLY_FLAG 0x00008000
#define CERT_SYSTEM_STORE_LOCATION_MASK 0x00FF0000
#define CERT_SYSTEM_STORE_CURRENT_USER 0x00010000
#define CERT_SYSTEM_STORE_LOCAL_MACHINE 0x00020000

// Close flags.
#define CERT_CLOSE_STORE_FORCE_FLAG 0x00000001
#define CERT_CLOSE_STORE_CHECK_FLAG 0x00000002

// Add dispositions.
#define CERT_STORE_ADD_NEW 1
#define CERT_STORE_ADD_USE_EXISTING 2
#define CERT_STORE_ADD_REPLACE_EXISTING 3
#define CERT_STORE_ADD_ALWAYS 4
#define CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES 5
#define CERT_STORE_ADD_NEWER 6

// Verification flags of CertGetCRLFromStore: each flag the check passes is
// cleared on return; a flag that stays set reports a failed check.
#define CERT_STORE_SIGNATURE_FLAG 0x00000001
#define CERT_STORE_TIME_VALIDITY_FLAG 0x00000002
#define CERT_STORE_BASE_CRL_FLAG 0x00000100
#define CERT_STORE_DELTA_CRL_FLAG 0x00000200

// Find types of CertFindCertificateInStore (comparison << 16 | part of the name).
#define CERT_COMPARE_SHIFT 16
#define CERT_INFO_ISSUER_FLAG 4
#define CERT_INFO_SUBJECT_FLAG 7
#define CERT_FIND_ANY 0
#define CERT_FIND_SHA1_HASH (1 << CERT_COMPARE_SHIFT)
#define CERT_FIND_HASH CERT_FIND_SHA1_HASH
#define CERT_FIND_PUBLIC_KEY (6 << CERT_COMPARE_SHIFT)
#define CERT_FIND_SUBJECT_NAME ((2 << CERT_COMPARE_SHIFT) | CERT_INFO_SUBJECT_FLAG)
#define CERT_FIND_ISSUER_NAME ((2 << CERT_COMPARE_SHIFT) | CERT_INFO_ISSUER_FLAG)
#define CERT_FIND_SUBJECT_STR_A ((7 << CERT_COMPARE_SHIFT) | CERT_INFO_SUBJECT_FLAG)
#define CERT_FIND_ISSUER_STR_A ((7 << CERT_COMPARE_SHIFT) | CERT_INFO_ISSUER_FLAG)
#define CERT_FIND_SUBJECT_CERT (11 << CERT_COMPARE_SHIFT)
#define CERT_FIND_EXISTING (13 << CERT_COMPARE_SHIFT)
#define CERT_FIND_KEY_IDENTIFIER (15 << CERT_COMPARE_SHIFT)
#define CERT_FIND_CERT_ID (16 << CERT_COMPARE_SHIFT)

// An issuer name of one RDN with this attribute, whose value is an OCTET
// STRING, stands for a subject key identifier: the form in which a CMS
// signer identified by key is given as a CERT_INFO (Issuer = that name,
// SerialNumber empty). CertGetSubjectCertificateFromStore and
// CERT_FIND_SUBJECT_CERT then match the certificate by key identifier.
#define szOID_KEYID_RDN "1.3.6.1.4.1.311.10.7.1"

// With pvPara: NULL (memory); HCRYPTMSG (message); the store's name as
// UTF-8 text (SYSTEM_A) or as UTF-16 text (SYSTEM_W), with the location in
// dwFlags (current user by default). A missing system store is created
// unless CERT_STORE_OPEN_EXISTING_FLAG is given.
PLATFORM_API HCERTSTORE CertOpenStore(LPCSTR lpszStoreProvider, DWORD dwEncodingType, HCRYPTPROV_LEGACY hCryptProv,
                                      DWORD dwFlags, const void* pvPara);
// The current user's system store of that name.
PLATFORM_API HCERTSTORE CertOpenSystemStoreA(HCRYPTPROV_LEGACY hProv, LPCSTR szSubsystemProtocol);
PLATFORM_API HCERTSTORE CertDuplicateStore(HCERTSTORE hCertStore);
PLATFORM_API BOOL CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags);

// The lock that the writers of a system store take (shared between processes;
// the location in dwFlags, as for CertOpenStore). A caller holds it over a
// check and the writes that depend on it ("not there yet, so add it"); the
// store's own writes on the same thread go on inside it, other writers wait.
// The folder is created when missing. Unlock on the same thread, once per
// successful lock. FALSE with the last error set when it cannot be taken
// (ERROR_ACCESS_DENIED also for a folder that is not the user's own or that
// others may write).
PLATFORM_API BOOL PlatformLockSystemStore(DWORD dwFlags, LPCSTR pszStoreName);
PLATFORM_API BOOL PlatformUnlockSystemStore(DWORD dwFlags, LPCSTR pszStoreName);

// What a system store's folder held that was not read when the store was
// opened, because it is not the user's own or others may write it: one line
// "<path>: <reason>" each, in a block the caller releases with free(). NULL
// when everything was read (or for a store that is not a system store).
PLATFORM_API LPSTR PlatformStoreSkippedEntries(HCERTSTORE hCertStore);

// Enumeration in the order of addition; pPrevCertContext is freed.
PLATFORM_API PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pPrevCertContext);
// pvFindPara: CERT_NAME_BLOB* (SUBJECT_NAME, ISSUER_NAME), CERT_INFO* with
// Issuer and SerialNumber (SUBJECT_CERT), CERT_PUBLIC_KEY_INFO* (PUBLIC_KEY),
// CRYPT_HASH_BLOB* (SHA1_HASH, KEY_IDENTIFIER), PCCERT_CONTEXT (EXISTING),
// UTF-8 text found case-insensitively in the name's text (SUBJECT_STR_A,
// ISSUER_STR_A), CERT_ID* (CERT_ID). pPrevCertContext is freed.
PLATFORM_API PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType,
                                                       DWORD dwFindFlags, DWORD dwFindType, const void* pvFindPara,
                                                       PCCERT_CONTEXT pPrevCertContext);
// By issuer and serial number (or by key identifier, see szOID_KEYID_RDN).
PLATFORM_API PCCERT_CONTEXT CertGetSubjectCertificateFromStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType,
                                                               PCERT_INFO pCertId);
PLATFORM_API BOOL CertAddCertificateContextToStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pCertContext,
                                                   DWORD dwAddDisposition, PCCERT_CONTEXT* ppStoreContext);
PLATFORM_API BOOL CertAddEncodedCertificateToStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType,
                                                   const BYTE* pbCertEncoded, DWORD cbCertEncoded,
                                                   DWORD dwAddDisposition, PCCERT_CONTEXT* ppCertContext);
// Removes the certificate from its store; the context is freed in every case.
PLATFORM_API BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT pCertContext);

PLATFORM_API BOOL CertAddCRLContextToStore(HCERTSTORE hCertStore, PCCRL_CONTEXT pCrlContext, DWORD dwAddDisposition,
                                           PCCRL_CONTEXT* ppStoreContext);
PLATFORM_API BOOL CertAddEncodedCRLToStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType,
                                           const BYTE* pbCrlEncoded, DWORD cbCrlEncoded, DWORD dwAddDisposition,
                                           PCCRL_CONTEXT* ppCrlContext);
PLATFORM_API PCCRL_CONTEXT CertEnumCRLsInStore(HCERTSTORE hCertStore, PCCRL_CONTEXT pPrevCrlContext);
// The CRLs whose issuer is pIssuerContext's subject (any CRL when NULL),
// with the checks of *pdwFlags (above).
PLATFORM_API PCCRL_CONTEXT CertGetCRLFromStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pIssuerContext,
                                               PCCRL_CONTEXT pPrevCrlContext, DWORD* pdwFlags);
PLATFORM_API BOOL CertDeleteCRLFromStore(PCCRL_CONTEXT pCrlContext);

// ---------------------------------------------------------------------------
// Object identifier information

#define CRYPT_OID_INFO_OID_KEY 1
#define CRYPT_OID_INFO_NAME_KEY 2
#define CRYPT_OID_INFO_ALGID_KEY 3
#define CRYPT_OID_INFO_SIGN_KEY 4
#define CRYPT_OID_DISABLE_SEARCH_DS_FLAG 0x80000000
#define CRYPT_OID_INFO_OID_KEY_FLAGS_MASK 0xFFFF0000

#define CRYPT_HASH_ALG_OID_GROUP_ID 1
#define CRYPT_ENCRYPT_ALG_OID_GROUP_ID 2
#define CRYPT_PUBKEY_ALG_OID_GROUP_ID 3
#define CRYPT_SIGN_ALG_OID_GROUP_ID 4
#define CRYPT_RDN_ATTR_OID_GROUP_ID 5
#define CRYPT_EXT_OR_ATTR_OID_GROUP_ID 6
#define CRYPT_ENHKEY_USAGE_OID_GROUP_ID 7
#define CRYPT_POLICY_OID_GROUP_ID 8

struct CRYPT_OID_INFO {
    DWORD cbSize;
    LPCSTR pszOID;
    LPCWSTR pwszName;
    DWORD dwGroupId;
    union {
        DWORD dwValue;
        ALG_ID Algid;
        DWORD dwLength;
    };
    CRYPT_DATA_BLOB ExtraInfo;
    // The CNG algorithm name ("SHA256" ...) of a hash algorithm, and of the
    // hash of a signature algorithm; null when there is none.
    LPCWSTR pwszCNGAlgid;
    // The CNG name of a signature algorithm's public-key algorithm ("RSA");
    // null when there is none.
    LPCWSTR pwszCNGExtraAlgid;
};
using PCRYPT_OID_INFO = CRYPT_OID_INFO*;
using PCCRYPT_OID_INFO = const CRYPT_OID_INFO*;

// pvKey: the OID text (OID_KEY), a UTF-16 name (NAME_KEY), ALG_ID* (ALGID_KEY),
// ALG_ID[2] hash and public-key algorithm (SIGN_KEY). dwGroupId 0 searches
// every group. NULL when unknown. The entries are static.
PLATFORM_API PCCRYPT_OID_INFO CryptFindOIDInfo(DWORD dwKeyType, void* pvKey, DWORD dwGroupId);

// The object identifier of an algorithm number of the hash, encryption or
// public-key groups ("2.16.840.1.101.3.4.2.1" for CALG_SHA_256); NULL when
// the table has none. The text is static.
PLATFORM_API LPCSTR CertAlgIdToOID(DWORD dwAlgId);

// ---------------------------------------------------------------------------
// Names

// Value types of name attributes: CERT_RDN_* in wincrypt.h.

// String types of CertNameToStrA (and of CERT_NAME_RDN_TYPE).
#define CERT_SIMPLE_NAME_STR 1
#define CERT_OID_NAME_STR 2
#define CERT_X500_NAME_STR 3
#define CERT_NAME_STR_SEMICOLON_FLAG 0x40000000
#define CERT_NAME_STR_NO_PLUS_FLAG 0x20000000
#define CERT_NAME_STR_NO_QUOTING_FLAG 0x10000000
#define CERT_NAME_STR_CRLF_FLAG 0x08000000
#define CERT_NAME_STR_COMMA_FLAG 0x04000000
#define CERT_NAME_STR_REVERSE_FLAG 0x02000000

// The name's relative distinguished names in the order of the encoding
// (reversed with CERT_NAME_STR_REVERSE_FLAG), separated by ", " ("; " with
// SEMICOLON, "\r\n" with CRLF); the attributes of one RDN by " + " (" "
// with NO_PLUS). X.500 form: short name of the type (CN, O, OU, C, E ...,
// "OID." and the dotted OID when unknown), "=", value. A value that is empty,
// starts or ends with a blank or holds one of , + = " \r \n < > # ; is
// enclosed in double quotes with its own double quotes doubled (unless
// NO_QUOTING). Returns the text's size counting the NUL; with psz NULL or
// csz 0 only the size; a smaller buffer receives the text cut at a character
// boundary, NUL-terminated. An undecodable name gives an empty text (1).
PLATFORM_API DWORD CertNameToStrA(DWORD dwCertEncodingType, PCERT_NAME_BLOB pName, DWORD dwStrType, LPSTR psz,
                                  DWORD csz);
// A value as UTF-8 text, same size rules.
PLATFORM_API DWORD CertRDNValueToStrA(DWORD dwValueType, PCERT_RDN_VALUE_BLOB pValue, LPSTR psz, DWORD csz);

#define CERT_NAME_EMAIL_TYPE 1
#define CERT_NAME_RDN_TYPE 2
#define CERT_NAME_ATTR_TYPE 3
#define CERT_NAME_SIMPLE_DISPLAY_TYPE 4
#define CERT_NAME_FRIENDLY_DISPLAY_TYPE 5
#define CERT_NAME_DNS_TYPE 6
#define CERT_NAME_URL_TYPE 7
#define CERT_NAME_UPN_TYPE 8
#define CERT_NAME_ISSUER_FLAG 0x00000001

// A name of the certificate's subject (issuer with CERT_NAME_ISSUER_FLAG).
// pvTypePara: the attribute's OID text (ATTR_TYPE), DWORD* string type
// (RDN_TYPE). SIMPLE_DISPLAY: the first of CN, OU, O, e-mail attribute,
// then the first e-mail or DNS name of the alternative name, then the first
// attribute. EMAIL: the first RFC 822 name of the alternative name, else the
// e-mail attribute. Returns the size counting the NUL (1 and an empty text
// when there is no such name); cchNameString 0 asks for the size only.
PLATFORM_API DWORD CertGetNameStringA(PCCERT_CONTEXT pCertContext, DWORD dwType, DWORD dwFlags, void* pvTypePara,
                                      LPSTR pszNameString, DWORD cchNameString);
