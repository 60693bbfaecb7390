// Revocation-list helpers beside the CRL contexts: the URLs of a
// certificate's CRL distribution points and the time check of a list.
#pragma once

#include "platform/wincrypt.h"

// CryptGetObjectUrl.
#define URL_OID_CERTIFICATE_CRL_DIST_POINT ((LPCSTR)(uintptr_t)2)
#define CRYPT_GET_URL_FROM_PROPERTY 0x00000001
#define CRYPT_GET_URL_FROM_EXTENSION 0x00000002

struct CRYPT_URL_ARRAY {
    DWORD cUrl;
    LPWSTR* rgwszUrl;
};
using PCRYPT_URL_ARRAY = CRYPT_URL_ARRAY*;

struct CRYPT_URL_INFO {
    DWORD cbSize;
    DWORD dwSyncDeltaTime;
    DWORD cGroup;
    DWORD* rgcGroupEntry;
};
using PCRYPT_URL_INFO = CRYPT_URL_INFO*;

// The URLs (every full-name URL of every distribution point, in the
// extension's order) of the certificate pvPara (a PCCERT_CONTEXT), in one
// self-contained block: a null pUrlArray asks for its size; a block that is
// too small gives ERROR_MORE_DATA and the size. No distribution-point
// extension: FALSE with CRYPT_E_NOT_FOUND. pUrlInfo, when given, receives an
// empty CRYPT_URL_INFO.
PLATFORM_API BOOL CryptGetObjectUrl(LPCSTR pszUrlOid, LPVOID pvPara, DWORD dwFlags, PCRYPT_URL_ARRAY pUrlArray,
                                    DWORD* pcbUrlArray, PCRYPT_URL_INFO pUrlInfo, DWORD* pcbUrlInfo,
                                    LPVOID pvReserved);

// -1 when the time lies before the list's thisUpdate, 1 when it lies after
// its nextUpdate (a list without nextUpdate never expires), 0 otherwise.
// A null time is now.
PLATFORM_API LONG CertVerifyCRLTimeValidity(LPFILETIME pTimeToVerify, PCRL_INFO pCrlInfo);
