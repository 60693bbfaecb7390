// What the key-provider, signing and certificate-manager tests share.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "platform/certstore.h"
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
    return testsupport::SetKeyProvInfo(cert, container, provType, flags);
}

// A certificate of the test PKI with its key in a new container of the
// current (temporary) profile.
inline PCCERT_CONTEXT CertWithKey(const std::string& name, const std::string& container,
                                  const char* passphrase = nullptr, DWORD provType = PROV_RSA_AES) {
    return testsupport::CertificateWithKey(testsupport::Pki(name + ".der"), testsupport::Pki(name + ".key"),
                                           container, passphrase, provType);
}

}  // namespace keytest
