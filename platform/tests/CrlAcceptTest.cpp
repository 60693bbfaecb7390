// The shared rules for a downloaded revocation list: its decoding (DER, PEM,
// bare Base64) and whether it stands for the issuer's complete list.
#include "platform/certstore.h"
#include "platform/crlfetch.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using testsupport::Pki;
using testsupport::Quote;

namespace {

PCCERT_CONTEXT LoadCert(const std::string& path) {
    auto der = testsupport::ReadFile(path);
    return CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
}

// A CRL of the intermediate (or the root) made now, with extra extension lines.
std::vector<uint8_t> MakeCrl(const testsupport::TempDir& tmp, const std::string& name,
                             const std::vector<std::string>& extLines, const std::string& issuer = "ca") {
    std::string cmd = Quote(Pki("issue-cert.sh")) + " --crl " + Quote(tmp.Path(name)) + " --issuer " + issuer;
    for (const auto& l : extLines) cmd += " --crl-ext " + Quote(l);
    std::string out;
    EXPECT_EQ(testsupport::Run(cmd, &out), 0) << out;
    return testsupport::ReadFile(tmp.Path(name));
}

}  // namespace

TEST(CrlFetchDecodeList, DerPemAndBareBase64GiveTheSameList) {
    auto der = testsupport::ReadFile(Pki("ca.crl"));
    std::string pem = testsupport::ReadText(Pki("ca.crl.pem"));
    // Bare Base64: the PEM body without its marker lines, with CRLF breaks.
    std::string bare;
    {
        size_t b = pem.find('\n') + 1, e = pem.find("-----END");
        for (char c : pem.substr(b, e - b)) bare += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    for (const std::string& text : {std::string(der.begin(), der.end()), pem, bare}) {
        PCCRL_CONTEXT crl = CrlFetchDecodeList(reinterpret_cast<const BYTE*>(text.data()), static_cast<DWORD>(text.size()));
        ASSERT_NE(crl, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(crl->pbCrlEncoded, crl->pbCrlEncoded + crl->cbCrlEncoded), der);
        CertFreeCRLContext(crl);
    }
}

TEST(CrlFetchDecodeList, NeitherDerNorTextIsRefused) {
    auto der = testsupport::ReadFile(Pki("ca.crl"));
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"truncated DER", std::vector<uint8_t>(der.begin(), der.begin() + der.size() / 2)},
        {"an HTML page", std::vector<uint8_t>{'<', 'h', 't', 'm', 'l', '>', '!'}},
        {"Base64 of no list", std::vector<uint8_t>{'A', 'A', 'A', 'A'}},
        {"a certificate", testsupport::ReadFile(Pki("a1.der"))},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_EQ(CrlFetchDecodeList(c.bytes.data(), static_cast<DWORD>(c.bytes.size())), nullptr) << c.what;
        EXPECT_NE(GetLastError(), 0u) << c.what;
    }
    EXPECT_EQ(CrlFetchDecodeList(nullptr, 0), nullptr);
}

TEST(CrlFetchCheckList, OnlyTheIssuersCompleteSignedListIsAccepted) {
    testsupport::TempDir tmp;
    PCCERT_CONTEXT ca = LoadCert(Pki("ca.der"));
    PCCERT_CONTEXT root = LoadCert(Pki("root.der"));
    ASSERT_NE(ca, nullptr);
    ASSERT_NE(root, nullptr);
    struct Case {
        const char* what;
        std::vector<std::string> ext;
        std::string signer;
        PCCERT_CONTEXT issuer;
        CRL_FETCH_RESULT want;
        bool damageSignature = false;
    } cases[] = {
        {"a complete list of the issuer", {}, "ca", ca, CRL_FETCH_OK},
        {"an issuing distribution point naming only its point",
         {"2.5.29.28 = critical,DER:301AA018A0168614687474703A2F2F6578616D706C652F632E63726C"}, "ca", ca,
         CRL_FETCH_OK},
        {"a known critical extension", {"2.5.29.20 = critical,DER:020105"}, "ca", ca, CRL_FETCH_OK},
        {"a delta list", {"2.5.29.27 = critical,DER:020101"}, "ca", ca, CRL_FETCH_NOT_COMPLETE},
        {"only user certificates", {"2.5.29.28 = critical,DER:30038101FF"}, "ca", ca, CRL_FETCH_NOT_COMPLETE},
        {"only some reasons", {"2.5.29.28 = critical,DER:300483020560"}, "ca", ca, CRL_FETCH_NOT_COMPLETE},
        {"an indirect list", {"2.5.29.28 = critical,DER:30038401FF"}, "ca", ca, CRL_FETCH_NOT_COMPLETE},
        {"a malformed issuing distribution point", {"2.5.29.28 = critical,DER:3005"}, "ca", ca,
         CRL_FETCH_NOT_COMPLETE},
        {"an unknown critical extension", {"1.2.3.4 = critical,DER:0500"}, "ca", ca, CRL_FETCH_NOT_COMPLETE},
        {"an unknown extension that is not critical", {"1.2.3.4 = DER:0500"}, "ca", ca, CRL_FETCH_OK},
        {"the root's list for the intermediate", {}, "root", ca, CRL_FETCH_WRONG_ISSUER},
        {"the issuer's name, a damaged signature", {}, "ca", ca, CRL_FETCH_BAD_SIGNATURE, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto der = MakeCrl(tmp, "l" + std::to_string(n++) + ".crl", c.ext, c.signer);
        if (c.damageSignature) der.back() ^= 0x01;
        PCCRL_CONTEXT crl = CrlFetchDecodeList(der.data(), static_cast<DWORD>(der.size()));
        ASSERT_NE(crl, nullptr) << c.what;
        EXPECT_EQ(CrlFetchCheckList(crl, c.issuer), c.want) << c.what;
        CertFreeCRLContext(crl);
    }
    EXPECT_EQ(CrlFetchCheckList(nullptr, ca), CRL_FETCH_PLATFORM_FAILURE);
    CertFreeCertificateContext(root);
    CertFreeCertificateContext(ca);
}
