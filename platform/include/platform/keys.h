// The software key provider: key containers, certificate private keys and
// signing of digests.
//
// Key containers are the provider's container folders (hashprov.h) in the
// user's key folder ($XDG_DATA_HOME/lumidor/keys/, folders 0700, files 0600)
// or, with CRYPT_MACHINE_KEYSET, the machine's. A container made with
// CRYPT_NEWKEYSET holds no key pair; one made by the certificate manager holds
// the certificate's key pair as a PKCS #8 file "key.p8", encrypted (PBES2,
// AES-256, PBKDF2) when the user chose a passphrase for it. The one key pair
// serves both key kinds (AT_KEYEXCHANGE and AT_SIGNATURE).
//
// The passphrase of a protected key is asked for through the callback that
// the application registers with PlatformSetPassphraseCallback. Without a
// callback, using a protected key fails with NTE_SILENT_CONTEXT; a cancelled
// prompt fails with ERROR_CANCELLED; three wrong answers with
// ERROR_INVALID_PASSWORD.
#pragma once

#include "platform/wincrypt.h"

// ---- providers and key kinds ----

// The key kind (dwKeySpec) that marks a CNG (NCrypt) key.
#define CERT_NCRYPT_KEY_SPEC 0xFFFFFFFF

// The provider names of the layer: one for handles of the older interface
// (HCRYPTPROV), one for CNG key handles (NCRYPT_KEY_HANDLE).
#define LUMIDOR_KEY_PROVIDER_A "Lumidor Software Key Provider"
#define LUMIDOR_KSP_NAME_A "Lumidor Software Key Storage Provider"

// ---- errors of the key provider that the callers may see ----
#ifndef ERROR_INVALID_PASSWORD
#define ERROR_INVALID_PASSWORD 86L
#endif
#ifndef NTE_SILENT_CONTEXT
#define NTE_SILENT_CONTEXT ((HRESULT)0x80090022L)
#endif
#ifndef NTE_BUFFER_TOO_SMALL
#define NTE_BUFFER_TOO_SMALL ((HRESULT)0x80090028L)
#endif
#ifndef NTE_INVALID_HANDLE
#define NTE_INVALID_HANDLE ((HRESULT)0x80090026L)
#endif

// ---- the passphrase callback ----
// Called when a protected key is about to be used: `container` names the key
// container, `attempt` counts from 1 (a value above 1 means the previous
// answer was wrong). The callback writes a NUL-terminated passphrase of at
// most cbBuffer - 1 bytes into `buffer` and returns TRUE, or returns FALSE
// when the user cancelled. The layer wipes the buffer after use.
typedef BOOL (*PLATFORM_PASSPHRASE_CALLBACK)(void* context, LPCSTR container, DWORD attempt,
                                             LPSTR buffer, DWORD cbBuffer);

// Registers the callback (null removes it). One callback per process.
PLATFORM_API void PlatformSetPassphraseCallback(PLATFORM_PASSPHRASE_CALLBACK callback, void* context);

// ---- key containers (for the certificate manager) ----
// Stores a key pair, given as an unencrypted PKCS #8 PrivateKeyInfo (DER), in a
// new container of that name; encrypted with `passphrase` when it is not null
// nor empty. dwFlags: 0 or CRYPT_MACHINE_KEYSET, and
// PLATFORM_KEY_CONTAINER_PENDING. NTE_EXISTS when the container exists,
// NTE_BAD_DATA when the bytes are no key. The container is made whole in a
// temporary folder and renamed into place; such folders that a writer killed
// in the middle left are removed by the next writer of the key folder.
PLATFORM_API BOOL PlatformCreateKeyContainer(LPCSTR container, DWORD dwFlags, const BYTE* pbPkcs8,
                                             DWORD cbPkcs8, LPCSTR passphrase);
// With this flag the container is made marked pending: a key that a writer
// puts down before the record that names it (the certificate manager's
// import). PlatformCommitKeyContainer takes the mark away once that record is
// written; PlatformPendingKeyContainers lists the marked ones, so that the
// next writer can finish or take back what a writer killed in between left.
#define PLATFORM_KEY_CONTAINER_PENDING 0x00010000
// Removes the pending mark of a container (NTE_BAD_KEYSET when there is none).
PLATFORM_API BOOL PlatformCommitKeyContainer(LPCSTR container, DWORD dwFlags);
// The names of the containers marked pending, one a line, in a block the
// caller releases with free(); NULL when there are none (last error 0).
PLATFORM_API LPSTR PlatformPendingKeyContainers(DWORD dwFlags);
// Removes a container (NTE_BAD_KEYSET when there is none).
PLATFORM_API BOOL PlatformDeleteKeyContainer(LPCSTR container, DWORD dwFlags);
// Whether a container exists.
PLATFORM_API BOOL PlatformKeyContainerExists(LPCSTR container, DWORD dwFlags);
// What keeps a container's key from being read because it is not the user's
// own or others may write it: the key folder, the container's folder, its key
// file; one line "<path>: <reason>" each, in a block the caller releases with
// free(). NULL when nothing does.
PLATFORM_API LPSTR PlatformKeyContainerSkipped(LPCSTR container, DWORD dwFlags);
// What else keeps a container's key from being used, as far as can be told
// without its passphrase, as one line of text in a block the caller releases
// with free(): the container is missing, holds no key, or its key file is not
// a regular file, is empty, too large for a key or no key at all. NULL when
// nothing is seen wrong (last error 0). Checks of PlatformKeyContainerSkipped
// are not repeated.
PLATFORM_API LPSTR PlatformKeyContainerProblem(LPCSTR container, DWORD dwFlags);
// Writes a fresh container name (a braced GUID text, 38 characters and NUL)
// into a buffer of at least 39 bytes.
PLATFORM_API BOOL PlatformNewKeyContainerName(LPSTR buffer, DWORD cbBuffer);

// The key-provider property of a certificate (CERT_KEY_PROV_INFO_PROP_ID,
// CRYPT_KEY_PROV_INFO) is one of the certificate properties of certstore.h.
// The container and provider names in it are UTF-16 texts.

// ---- certificate private keys ----
#define CRYPT_ACQUIRE_CACHE_FLAG 0x00000001
#define CRYPT_ACQUIRE_USE_PROV_INFO_FLAG 0x00000002
#define CRYPT_ACQUIRE_COMPARE_KEY_FLAG 0x00000004
#define CRYPT_ACQUIRE_NO_HEALING 0x00000008
#define CRYPT_ACQUIRE_SILENT_FLAG 0x00000040
#define CRYPT_ACQUIRE_ALLOW_NCRYPT_KEY_FLAG 0x00010000
#define CRYPT_ACQUIRE_PREFER_NCRYPT_KEY_FLAG 0x00020000
#define CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG 0x00040000

// Finds the certificate's key from its CERT_KEY_PROV_INFO_PROP_ID property
// (CRYPT_E_NO_KEY_PROPERTY without one) and opens it; the key must match the
// certificate's public key (NTE_BAD_PUBLIC_KEY otherwise). Hands out a
// provider handle (HCRYPTPROV, key spec AT_KEYEXCHANGE or AT_SIGNATURE) or,
// for a CNG container or when the flags prefer it, an NCrypt key handle (key
// spec CERT_NCRYPT_KEY_SPEC). With CRYPT_ACQUIRE_CACHE_FLAG, or when the
// property's flags have CERT_SET_KEY_CONTEXT_PROP_ID, the handle is kept with
// the certificate for the life of the process (the passphrase is asked for
// once) and *pfCallerFreeProv is FALSE; otherwise the caller releases it
// (CryptReleaseContext or NCryptFreeObject).
PLATFORM_API BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT pCert, DWORD dwFlags, void* pvParameters,
                                                    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* phCryptProvOrNCryptKey,
                                                    DWORD* pdwKeySpec, BOOL* pfCallerFreeProv);

#ifndef NTE_BAD_PUBLIC_KEY
#define NTE_BAD_PUBLIC_KEY ((HRESULT)0x80090015L)
#endif

// ---- CNG keys ----
using SECURITY_STATUS = LONG;
using NCRYPT_HANDLE = ULONG_PTR;
using NCRYPT_PROV_HANDLE = ULONG_PTR;

#define BCRYPT_PAD_NONE 0x00000001
#define BCRYPT_PAD_PKCS1 0x00000002
#define BCRYPT_PAD_OAEP 0x00000004
#define BCRYPT_PAD_PSS 0x00000008
#define NCRYPT_SILENT_FLAG 0x00000040

// The CNG digest names that BCRYPT_PKCS1_PADDING_INFO takes (8-bit texts here).
#define BCRYPT_SHA1_ALGORITHM "SHA1"
#define BCRYPT_SHA256_ALGORITHM "SHA256"
#define BCRYPT_SHA384_ALGORITHM "SHA384"
#define BCRYPT_SHA512_ALGORITHM "SHA512"
#define BCRYPT_MD5_ALGORITHM "MD5"

struct BCRYPT_PKCS1_PADDING_INFO {
    LPCSTR pszAlgId;
};

// Signs a digest with PKCS #1 v1.5 padding naming pszAlgId (null: the digest is
// signed without a DigestInfo). The signature is big-endian. pbSignature null
// asks for the length. Returns ERROR_SUCCESS or an NTE_ code (no last error).
PLATFORM_API SECURITY_STATUS NCryptSignHash(NCRYPT_KEY_HANDLE hKey, void* pPaddingInfo, const BYTE* pbHashValue,
                                            DWORD cbHashValue, BYTE* pbSignature, DWORD cbSignature,
                                            DWORD* pcbResult, DWORD dwFlags);
PLATFORM_API SECURITY_STATUS NCryptFreeObject(NCRYPT_HANDLE hObject);
PLATFORM_API BOOL NCryptIsKeyHandle(NCRYPT_KEY_HANDLE hKey);

// ---- provider keys ----
// The key pair of a provider handle's container (NTE_NO_KEY for an empty
// container, NTE_BAD_KEYSET for a verify-only context).
PLATFORM_API BOOL CryptGetUserKey(HCRYPTPROV hProv, DWORD dwKeySpec, HCRYPTKEY* phUserKey);
PLATFORM_API BOOL CryptDestroyKey(HCRYPTKEY hKey);

// Signs the value of a hash object (CryptCreateHash) with the container's key:
// PKCS #1 v1.5 with the DigestInfo of the hash's algorithm; the signature is
// little-endian, as the older interface hands it over. pbSignature null asks
// for the length. szDescription must be null.
#define CRYPT_NOHASHOID 0x00000001
PLATFORM_API BOOL CryptSignHashA(HCRYPTHASH hHash, DWORD dwKeySpec, LPCSTR szDescription, DWORD dwFlags,
                                 BYTE* pbSignature, DWORD* pdwSigLen);

// ---- public keys and signature checks ----
// A key handle for a public key (an RSA SubjectPublicKeyInfo as a
// certificate holds it), for CryptVerifySignatureA; destroyed with
// CryptDestroyKey. hCryptProv must be a live context. Other key algorithms
// than RSA: NTE_BAD_ALGID; key bytes that do not parse: NTE_BAD_PUBLIC_KEY.
PLATFORM_API BOOL CryptImportPublicKeyInfo(HCRYPTPROV hCryptProv, DWORD dwCertEncodingType,
                                           PCERT_PUBLIC_KEY_INFO pInfo, HCRYPTKEY* phKey);
// Checks a PKCS #1 v1.5 signature of the value of a hash object (which is
// finished by it) with a public key (CryptImportPublicKeyInfo) or a
// container's key pair (CryptGetUserKey). The signature is taken least
// significant byte first, as the older interface hands it over. FALSE with
// NTE_BAD_SIGNATURE when it does not verify. szDescription must be null;
// dwFlags 0 or CRYPT_NOHASHOID (no DigestInfo around the digest).
PLATFORM_API BOOL CryptVerifySignatureA(HCRYPTHASH hHash, const BYTE* pbSignature, DWORD dwSigLen,
                                        HCRYPTKEY hPubKey, LPCSTR szDescription, DWORD dwFlags);
