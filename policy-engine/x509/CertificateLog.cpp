// CryptoLog::LogCertificate: a certificate dump and its key provider in the
// engine's log. The log itself sits in utils/, below the certificate classes;
// this one member reads a certificate, so it is defined here beside them and
// the log's header only names the class.
#include "utils/CryptoLog.h"

#include <sstream>

#include "platform/keys.h"
#include "utils/CryptoProvider.h"
#include "x509/X509Certificate.h"

void CryptoLog::LogCertificate(const X509Certificate& certificate, bool withKey) {
    // A closed log acquires nothing.
    if (!IsOpen() || certificate.IsEmpty()) return;
    std::ostringstream os;
    os << kRule << '\n';
    certificate.Print(os);
    os << kRule;
    Write(os.str().c_str());
    if (!withKey) return;

    // The key is described, never unlocked: a silent acquisition first. A key
    // that needs a passphrase fails here (NTE_SILENT_CONTEXT) and that status
    // is what the log shows; a key that opens silently opens the same way
    // for the provider below.
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE probe = 0;
    DWORD keySpec = 0;
    BOOL callerFree = FALSE;
    if (!CryptAcquireCertificatePrivateKey(certificate.GetContext(),
                                           CRYPT_ACQUIRE_ALLOW_NCRYPT_KEY_FLAG | CRYPT_ACQUIRE_SILENT_FLAG, nullptr,
                                           &probe, &keySpec, &callerFree)) {
        StatusHolder status;
        Utils::LastErrorStatus(&status, "CryptAcquireCertificatePrivateKey");
        LogStatus(&status);
        return;
    }
    if (callerFree) {
        if (keySpec == CERT_NCRYPT_KEY_SPEC)
            NCryptFreeObject(probe);
        else
            CryptReleaseContext(probe, 0);
    }
    CryptoProvider provider;
    StatusHolder status;
    provider.AcquirePrivateKey(&status, certificate);
    if (StatusInfo::IsOk(status))
        LogProvider(provider);
    else
        LogStatus(&status);
    provider.Release();
}
