// What the certificate, chain, CRL, provider and ICP-Brasil data tests share:
// loading files into engine objects, keys in temporary containers, and
// certificates and CRLs made at run time.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/keys.h"
#include "testsupport.h"
#include "x509/X509Certificate.h"
#include "x509/X509Crl.h"

namespace x509test {

inline std::string RootsDir() { return testsupport::SharedData() + "/icp-brasil/roots"; }
inline std::string Rfc4134(const std::string& name) { return testsupport::SharedData() + "/rfc4134/" + name; }

inline std::unique_ptr<X509Certificate> LoadCertificate(const std::string& path) {
    auto der = testsupport::ReadFile(path);
    auto cert = std::make_unique<X509Certificate>();
    StatusHolder status;
    cert->DecodeBuffer(&status, der.data(), (DWORD)der.size());
    if (!StatusInfo::IsOk(status)) return nullptr;
    return cert;
}

inline bool LoadCrl(X509Crl& crl, const std::string& path) {
    auto der = testsupport::ReadFile(path);
    StatusHolder status;
    crl.DecodeBuffer(&status, der.data(), (DWORD)der.size());
    return StatusInfo::IsOk(status);
}

// The unencrypted PKCS #8 DER of a PEM key.
using testsupport::Pkcs8Der;

// Points the certificate's key-provider property at a container: a provider
// container (provType PROV_RSA_AES) or a CNG one (provType 0).
inline bool SetProvInfo(PCCERT_CONTEXT cert, const std::string& container, DWORD provType) {
    return testsupport::SetKeyProvInfo(cert, container, provType, 0,
                                       provType ? LUMIDOR_KEY_PROVIDER_A : LUMIDOR_KSP_NAME_A);
}

// Makes certificates and CRLs with the test PKI's issue-cert.sh.
inline bool IssueCert(const std::string& dir, const std::string& name, const std::string& options,
                      std::string* output = nullptr) {
    std::string cmd = testsupport::Quote(testsupport::Pki("issue-cert.sh")) + " " + testsupport::Quote(dir) + " " +
                      testsupport::Quote(name) + " " + options;
    return testsupport::Run(cmd, output) == 0;
}

}  // namespace x509test
