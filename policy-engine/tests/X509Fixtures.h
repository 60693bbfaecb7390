// What the extension and name tests share: the certificate and CRL files of
// the reference data and the test PKI, their platform contexts, and
// OpenSSL's text of them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/certstore.h"
#include "testsupport.h"

namespace x509test {

struct CertFree {
    void operator()(PCCERT_CONTEXT c) const { CertFreeCertificateContext(c); }
};
struct CrlFree {
    void operator()(PCCRL_CONTEXT c) const { CertFreeCRLContext(c); }
};
using CertPtr = std::unique_ptr<const CERT_CONTEXT, CertFree>;
using CrlPtr = std::unique_ptr<const CRL_CONTEXT, CrlFree>;

inline CertPtr LoadCert(const std::string& path) {
    std::vector<uint8_t> der = testsupport::ReadFile(path);
    return CertPtr(CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), (DWORD)der.size()));
}

inline CrlPtr LoadCrl(const std::string& path) {
    std::vector<uint8_t> der = testsupport::ReadFile(path);
    return CrlPtr(CertCreateCRLContext(X509_ASN_ENCODING, der.data(), (DWORD)der.size()));
}

// The five ICP-Brasil roots, the RFC 4134 certificates and every DER
// certificate of the test PKI.
inline std::vector<std::string> CertificateFiles() {
    std::vector<std::string> files;
    if (testsupport::SharedDataPresent()) {
        for (const char* name : {"ac-raiz-2001", "ac-raiz-v1", "ac-raiz-v2", "ac-raiz-v5", "ac-raiz-v10"})
            files.push_back(testsupport::SharedData() + "/icp-brasil/roots/" + name + ".der");
        for (const char* name : {"AliceDSSSignByCarlNoInherit", "AliceRSASignByCarl", "BobRSASignByCarl",
                                 "CarlDSSSelf", "CarlRSASelf", "DianeDSSSignByCarlInherit", "DianeRSASignByCarl"})
            files.push_back(testsupport::SharedData() + "/rfc4134/" + name + ".cer");
    }
    for (const char* name : {"root", "ca", "a1", "a3", "company", "revoked", "expired", "nosig"})
        files.push_back(testsupport::Pki(std::string(name) + ".der"));
    return files;
}

inline std::vector<std::string> CrlFiles() {
    std::vector<std::string> files;
    if (testsupport::SharedDataPresent()) {
        for (const char* name : {"CarlDSSCRLEmpty", "CarlDSSCRLForAll", "CarlDSSCRLForCarl", "CarlRSACRLEmpty",
                                 "CarlRSACRLForAll", "CarlRSACRLForCarl"})
            files.push_back(testsupport::SharedData() + "/rfc4134/" + name + ".crl");
    }
    files.push_back(testsupport::Pki("ca.crl"));
    files.push_back(testsupport::Pki("root.crl"));
    return files;
}

inline std::string BaseName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// The standard output of an openssl command over one DER file; an empty
// text when it fails.
inline std::string OpenSsl(const std::string& args, const std::string& path) {
    std::string out;
    int rc = testsupport::Run("openssl " + args + " -inform DER -in " + testsupport::Quote(path) + " 2>/dev/null",
                              &out);
    return rc == 0 ? out : std::string();
}

}  // namespace x509test
