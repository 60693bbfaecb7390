// What the key-provider, signing and certificate-manager tests share.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "platform/certstore.h"
#include "platform/keys.h"
#include "testsupport.h"

namespace keytest {

// The unencrypted PKCS #8 DER of a PEM key of the test PKI.
using testsupport::Pkcs8Der;

inline PCCERT_CONTEXT LoadCert(const std::string& derPath) {
    auto der = testsupport::ReadFile(derPath);
    return CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(), (DWORD)der.size());
}

inline PCCRL_CONTEXT LoadCrl(const std::string& derPath) {
    auto der = testsupport::ReadFile(derPath);
    return CertCreateCRLContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(), (DWORD)der.size());
}

// Points the certificate's key-provider property at a container.
inline bool SetProvInfo(PCCERT_CONTEXT cert, const std::string& container, DWORD provType = PROV_RSA_AES,
                        DWORD flags = 0) {
    std::u16string wc(container.begin(), container.end());
    std::u16string wp;
    for (const char* c = LUMIDOR_KEY_PROVIDER_A; *c; ++c) wp += (char16_t)*c;
    CRYPT_KEY_PROV_INFO info{};
    info.pwszContainerName = (LPWSTR)wc.c_str();
    info.pwszProvName = (LPWSTR)wp.c_str();
    info.dwProvType = provType;
    info.dwFlags = flags;
    info.dwKeySpec = provType ? AT_KEYEXCHANGE : CERT_NCRYPT_KEY_SPEC;
    return CertSetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, 0, &info) != 0;
}

// A certificate of the test PKI with its key in a new container of the
// current (temporary) profile.
inline PCCERT_CONTEXT CertWithKey(const std::string& name, const std::string& container,
                                  const char* passphrase = nullptr, DWORD provType = PROV_RSA_AES) {
    auto key = Pkcs8Der(testsupport::Pki(name + ".key"));
    if (key.empty()) return nullptr;
    if (!PlatformCreateKeyContainer(container.c_str(), 0, key.data(), (DWORD)key.size(), passphrase)) return nullptr;
    PCCERT_CONTEXT c = LoadCert(testsupport::Pki(name + ".der"));
    if (c && !SetProvInfo(c, container, provType)) {
        CertFreeCertificateContext(c);
        return nullptr;
    }
    return c;
}

}  // namespace keytest
