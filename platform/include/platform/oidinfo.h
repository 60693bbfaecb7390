// Object identifier information (platform/src/oid): names, algorithm
// identifiers and groups of the identifiers the system knows.
#pragma once

#include "platform/wincrypt.h"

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
