// Certificate stores (platform/src/store): memory stores, system stores
// ("MY", "CA", "ROOT", "ADDRESSBOOK" or any other plain name) of the current
// user and of the machine, each a folder on disk, and message stores, a live
// view of the certificates and CRLs of an open signed message.
#pragma once

#include "platform/wincrypt.h"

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
// With CERT_STORE_READONLY_FLAG in dwFlags it is the readers' lock instead:
// held by any number of readers at once, it waits for the writer that holds
// the writers' lock and keeps writers out, so that what is read while it is
// held (the store opened, the key containers its certificates name) is no
// writer's work half done. The folder is not created (ERROR_FILE_NOT_FOUND
// when missing). A thread that holds it does not write the store.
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
