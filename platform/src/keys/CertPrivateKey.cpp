// CryptAcquireCertificatePrivateKey and the handles kept with a certificate.
#include <cstring>
#include <string>
#include <vector>

#include "cert/CertObject.h"
#include "keys/CertKey.h"
#include "keys/KeyContainer.h"
#include "keys/NCryptKey.h"
#include "platform/cert.h"
#include "platform/hashprov.h"
#include "platform/keys.h"
#include "platform/wincrypt.h"
#include "platform/wintypes.h"

namespace platform::keys {
namespace {

// A handle kept with a certificate (CERT_KEY_CONTEXT_PROP_ID) is released
// when the certificate goes away or the property is replaced.
void ReleaseKeyProperty(DWORD propId, const std::vector<uint8_t>& value) {
    if (propId == CERT_KEY_CONTEXT_PROP_ID && value.size() == sizeof(CERT_KEY_CONTEXT)) {
        CERT_KEY_CONTEXT kc;
        memcpy(&kc, value.data(), sizeof kc);
        if (kc.dwKeySpec == CERT_NCRYPT_KEY_SPEC) NCryptFreeObject(kc.hNCryptKey);
        else if (kc.hCryptProv) CryptReleaseContext(kc.hCryptProv, 0);
    } else if (propId == CERT_KEY_PROV_HANDLE_PROP_ID && value.size() == sizeof(HCRYPTPROV)) {
        HCRYPTPROV h;
        memcpy(&h, value.data(), sizeof h);
        if (h) CryptReleaseContext(h, 0);
    }
}

struct RegisterHook {
    RegisterHook() { certstore::SetPropertyReleaseHook(&ReleaseKeyProperty); }
} g_registerHook;

BOOL Fail(DWORD err) {
    SetLastError(err);
    return FALSE;
}

}  // namespace
}  // namespace platform::keys

using namespace platform::keys;

PLATFORM_API BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT pCert, DWORD dwFlags, void* pvParameters,
                                                    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* phKey, DWORD* pdwKeySpec,
                                                    BOOL* pfCallerFreeProv) {
    (void)pvParameters;
    if (!pCert || !phKey) return Fail((DWORD)E_INVALIDARG);
    const bool silent = (dwFlags & CRYPT_ACQUIRE_SILENT_FLAG) != 0;
    CertKeyInfo info;
    DWORD err = ReadKeyProvInfo(pCert, info);
    if (err) return Fail(err);
    bool cache = (dwFlags & CRYPT_ACQUIRE_CACHE_FLAG) || (info.flags & CERT_SET_KEY_CONTEXT_PROP_ID);

    bool wantNCrypt;
    if (dwFlags & (CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG | CRYPT_ACQUIRE_PREFER_NCRYPT_KEY_FLAG)) wantNCrypt = true;
    else if (info.provType == 0) {
        // A CNG container is handed out only to a caller that takes NCrypt keys.
        if (!(dwFlags & CRYPT_ACQUIRE_ALLOW_NCRYPT_KEY_FLAG)) return Fail((DWORD)NTE_PROV_TYPE_NOT_DEF);
        wantNCrypt = true;
    } else {
        wantNCrypt = false;
    }

    // A handle kept with the certificate serves again as it is.
    if (cache) {
        CERT_KEY_CONTEXT kc{};
        DWORD cb = sizeof kc;
        if (CertGetCertificateContextProperty(pCert, CERT_KEY_CONTEXT_PROP_ID, &kc, &cb) && cb == sizeof kc &&
            (kc.dwKeySpec == CERT_NCRYPT_KEY_SPEC) == wantNCrypt) {
            *phKey = wantNCrypt ? kc.hNCryptKey : kc.hCryptProv;
            if (pdwKeySpec) *pdwKeySpec = kc.dwKeySpec;
            if (pfCallerFreeProv) *pfCallerFreeProv = FALSE;
            return TRUE;
        }
    }

    // Open the key now: it must exist, be the certificate's, and a protected
    // one is unlocked here (once, when the handle is kept).
    Pkey key;
    err = OpenCertificateKey(pCert, cache || !wantNCrypt, silent, key, info);
    if (err) return Fail(err);

    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE handle = 0;
    DWORD keySpec;
    if (wantNCrypt) {
        handle = NewNCryptKey(key.get(), info.container, info.machine);
        keySpec = CERT_NCRYPT_KEY_SPEC;
    } else {
        HCRYPTPROV prov = 0;
        DWORD flags = (info.machine ? CRYPT_MACHINE_KEYSET : 0) | (silent ? CRYPT_SILENT : 0);
        if (!CryptAcquireContextA(&prov, info.container.c_str(), info.provider.empty() ? nullptr : info.provider.c_str(),
                                  info.provType, flags))
            return FALSE;  // the provider set the error
        handle = prov;
        keySpec = info.keySpec ? info.keySpec : AT_KEYEXCHANGE;
    }

    if (cache) {
        CERT_KEY_CONTEXT kc{};
        kc.cbSize = sizeof kc;
        if (wantNCrypt) kc.hNCryptKey = handle;
        else kc.hCryptProv = handle;
        kc.dwKeySpec = keySpec;
        if (!CertSetCertificateContextProperty(pCert, CERT_KEY_CONTEXT_PROP_ID, 0, &kc)) {
            DWORD e = GetLastError();
            if (wantNCrypt) NCryptFreeObject(handle);
            else CryptReleaseContext(handle, 0);
            return Fail(e);
        }
    }
    *phKey = handle;
    if (pdwKeySpec) *pdwKeySpec = keySpec;
    if (pfCallerFreeProv) *pfCallerFreeProv = cache ? FALSE : TRUE;
    return TRUE;
}
