// The cryptographic provider of the platform interface: contexts over key
// containers, and hashing.
//
// The layer has one software provider, which answers to the types
// PROV_RSA_FULL and PROV_RSA_AES and to any provider name (null: the default
// provider). Its key containers are folders under the user's key folder
// $XDG_DATA_HOME/lumidor/keys/ (with CRYPT_MACHINE_KEYSET:
// $LUMIDOR_MACHINE_ROOT/var/lib/lumidor/keys/), folders 0700 and files 0600.
// A null or empty container name means the user's default container, named
// after the login name. Digests are computed with OpenSSL.
#pragma once

#include "platform/wincrypt.h"

#define PROV_RSA_FULL 1
#define PROV_RSA_AES 24

// CryptAcquireContextA flags.
#define CRYPT_VERIFYCONTEXT 0xF0000000u
#define CRYPT_NEWKEYSET 0x00000008u
#define CRYPT_DELETEKEYSET 0x00000010u
#define CRYPT_MACHINE_KEYSET 0x00000020u
#define CRYPT_SILENT 0x00000040u

// Algorithm numbers (class hash).
#define ALG_CLASS_HASH (4u << 13)
#define ALG_TYPE_ANY 0u
#define ALG_SID_MD5 3u
#define ALG_SID_SHA1 4u
#define ALG_SID_SHA_256 12u
#define ALG_SID_SHA_384 13u
#define ALG_SID_SHA_512 14u
#define CALG_MD5 (ALG_CLASS_HASH | ALG_TYPE_ANY | ALG_SID_MD5)           // 0x8003
#define CALG_SHA1 (ALG_CLASS_HASH | ALG_TYPE_ANY | ALG_SID_SHA1)         // 0x8004
#define CALG_SHA CALG_SHA1
#define CALG_SHA_256 (ALG_CLASS_HASH | ALG_TYPE_ANY | ALG_SID_SHA_256)   // 0x800C
#define CALG_SHA_384 (ALG_CLASS_HASH | ALG_TYPE_ANY | ALG_SID_SHA_384)   // 0x800D
#define CALG_SHA_512 (ALG_CLASS_HASH | ALG_TYPE_ANY | ALG_SID_SHA_512)   // 0x800E

// CryptGetHashParam / CryptSetHashParam.
#define HP_ALGID 0x0001
#define HP_HASHVAL 0x0002
#define HP_HASHSIZE 0x0004

// CryptGetProvParam.
#define PP_IMPTYPE 3
#define PP_NAME 4
#define PP_CONTAINER 6
#define PP_PROVTYPE 16
#define PP_SMARTCARD_READER 43
#define CRYPT_IMPL_SOFTWARE 2

#define NTE_BAD_UID ((HRESULT)0x80090001L)
#define NTE_BAD_HASH ((HRESULT)0x80090002L)
#define NTE_BAD_KEY ((HRESULT)0x80090003L)
#define NTE_BAD_LEN ((HRESULT)0x80090004L)
#define NTE_BAD_HASH_STATE ((HRESULT)0x8009000CL)
#define NTE_BAD_PROV_TYPE ((HRESULT)0x80090014L)

// The name the provider reports (PP_NAME).
#define LUMIDOR_SOFTWARE_PROVIDER_NAME "Lumidor Software Key Provider"

// Acquires a context. Without flags the container must exist (NTE_BAD_KEYSET);
// CRYPT_NEWKEYSET creates it (NTE_EXISTS when it exists); CRYPT_DELETEKEYSET
// removes it with its keys and gives no context (*phProv = 0);
// CRYPT_VERIFYCONTEXT gives a context without a container (hashing,
// public-key operations). Other flag bits: NTE_BAD_FLAGS; other provider
// types: NTE_PROV_TYPE_NOT_DEF. Failures set the last error and return FALSE.
PLATFORM_API BOOL CryptAcquireContextA(HCRYPTPROV* phProv, LPCSTR szContainer, LPCSTR szProvider, DWORD dwProvType,
                                       DWORD dwFlags);
// Releases a context; hashes made with it stay usable until destroyed.
PLATFORM_API BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags);
PLATFORM_API BOOL CryptGetProvParam(HCRYPTPROV hProv, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags);

// hKey must be 0 and dwFlags 0. Algorithms: CALG_MD5, CALG_SHA1,
// CALG_SHA_256, CALG_SHA_384, CALG_SHA_512 (else NTE_BAD_ALGID).
PLATFORM_API BOOL CryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags, HCRYPTHASH* phHash);
// Fails with NTE_BAD_HASH_STATE once the value was read or set.
PLATFORM_API BOOL CryptHashData(HCRYPTHASH hHash, const BYTE* pbData, DWORD dwDataLen, DWORD dwFlags);
// HP_HASHVAL (finishes the hash; later reads give the same value), HP_HASHSIZE
// and HP_ALGID (DWORDs). pbData null asks for the size; a buffer too small
// gives ERROR_MORE_DATA with the size needed.
PLATFORM_API BOOL CryptGetHashParam(HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags);
// HP_HASHVAL: sets the value (of the algorithm's size) of a hash, which is
// then finished, for signing a digest computed elsewhere.
PLATFORM_API BOOL CryptSetHashParam(HCRYPTHASH hHash, DWORD dwParam, const BYTE* pbData, DWORD dwFlags);
PLATFORM_API BOOL CryptDestroyHash(HCRYPTHASH hHash);
