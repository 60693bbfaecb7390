// CryptoProvider::AcquirePrivateKey: the provider takes a certificate's
// private key. The provider sits in utils/, below the certificate classes;
// this one member reads a certificate, so it is defined here beside them and
// the provider's header only names the class.
#include "utils/CryptoProvider.h"

#include "x509/X509Certificate.h"

using Utils::ApiFailure;

void CryptoProvider::AcquirePrivateKey(StatusHolder* status, const X509Certificate& certificate) {
    Release();
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE handle = 0;
    DWORD keySpec = 0;
    BOOL callerFree = FALSE;
    if (!CryptAcquireCertificatePrivateKey(certificate.GetContext(), CRYPT_ACQUIRE_ALLOW_NCRYPT_KEY_FLAG, nullptr,
                                           &handle, &keySpec, &callerFree)) {
        ApiFailure(status, Utils::kPrivateKeyNotAcquired, __LINE__, "CryptoProvider::AcquirePrivateKey",
                   "CryptAcquireCertificatePrivateKey", nullptr);
        return;
    }
    handle_ = handle;
    keySpec_ = keySpec;
    owned_ = callerFree;
    StatusInfo::Create(status, 1, __LINE__, "CryptoProvider::AcquirePrivateKey");
}
