// The provider holder's life: acquiring a provider context or a
// certificate's private key, and releasing what is held.
#include "utils/CryptoProvider.h"

namespace {

// A failed platform call: the engine's code with the last error of `api` as
// cause; these statuses carry no message of their own.
using Utils::ApiFailure;

bool IsCngKey(DWORD keySpec, HCRYPTPROV_OR_NCRYPT_KEY_HANDLE handle) {
    return keySpec == CERT_NCRYPT_KEY_SPEC || NCryptIsKeyHandle(handle);
}

}  // namespace

CryptoProvider::~CryptoProvider() { Release(); }

void CryptoProvider::DestroyHash() {
    if (!hash_) return;
    if (!CryptDestroyHash(hash_)) Utils::TraceApiFailure("CryptDestroyHash");
    hash_ = 0;
}

void CryptoProvider::Release() {
    DestroyHash();
    if (handle_ && owned_) {
        if (IsCngKey(keySpec_, handle_)) {
            SECURITY_STATUS result = NCryptFreeObject(handle_);
            if (result != ERROR_SUCCESS) {
                SetLastError((DWORD)result);
                Utils::TraceApiFailure("NCryptFreeObject");
            }
        } else if (!CryptReleaseContext(handle_, 0)) {
            Utils::TraceApiFailure("CryptReleaseContext");
        }
    }
    handle_ = 0;
    keySpec_ = 0;
    owned_ = TRUE;
}

void CryptoProvider::AcquireContext(StatusHolder* status, DWORD flags) {
    Release();
    HCRYPTPROV handle = 0;
    if (!CryptAcquireContextA(&handle, nullptr, nullptr, PROV_RSA_AES, flags)) {
        ApiFailure(status, Utils::kProviderNotAcquired, __LINE__, "CryptoProvider::AcquireContext",
                   "CryptAcquireContext", nullptr);
        return;
    }
    handle_ = handle;
    owned_ = TRUE;
    StatusInfo::Create(status, 1, __LINE__, "CryptoProvider::AcquireContext");
}

void CryptoProvider::AcquirePrivateKey(StatusHolder* status, PCCERT_CONTEXT certificate) {
    Release();
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE handle = 0;
    DWORD keySpec = 0;
    BOOL callerFree = FALSE;
    if (!CryptAcquireCertificatePrivateKey(certificate, CRYPT_ACQUIRE_ALLOW_NCRYPT_KEY_FLAG, nullptr,
                                           &handle, &keySpec, &callerFree)) {
        Utils::ApiFailure(status, Utils::kPrivateKeyNotAcquired, __LINE__, "CryptoProvider::AcquirePrivateKey",
                   "CryptAcquireCertificatePrivateKey", nullptr);
        return;
    }
    handle_ = handle;
    keySpec_ = keySpec;
    owned_ = callerFree;
    StatusInfo::Create(status, 1, __LINE__, "CryptoProvider::AcquirePrivateKey");
}
