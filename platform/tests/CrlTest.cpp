// Distribution-point URLs of a certificate and the time check of a CRL.
#include "platform/certstore.h"
#include "platform/crl.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Lists the certificate's URLs in the order the API returns them, through three calls: one for the
// size, one with a buffer a byte too small, and one that fills it. If the size query fails, the
// list is empty and error holds the code; otherwise error is 0. The certificate stays the caller's
// to free.
std::vector<std::string> Urls(PCCERT_CONTEXT cert, DWORD* error) {
    std::vector<std::string> urls;
    DWORD size = 0;
    *error = 0;
    if (!CryptGetObjectUrl(URL_OID_CERTIFICATE_CRL_DIST_POINT, const_cast<CERT_CONTEXT*>(cert),
                           CRYPT_GET_URL_FROM_EXTENSION, nullptr, &size, nullptr, nullptr, nullptr)) {
        *error = GetLastError();
        return urls;
    }
    // Whole 64-bit words give the alignment that the pointers in the URL array need. Rounding up
    // keeps the block large enough: 20 bytes take 3 words.
    std::vector<uint64_t> block((size + 7) / 8);
    // A copy, because a call that finds the buffer too small may write the needed size back; size
    // must stay intact for the last call.
    DWORD small = size - 1;
    EXPECT_FALSE(CryptGetObjectUrl(URL_OID_CERTIFICATE_CRL_DIST_POINT, const_cast<CERT_CONTEXT*>(cert),
                                   CRYPT_GET_URL_FROM_EXTENSION, reinterpret_cast<PCRYPT_URL_ARRAY>(block.data()), &small,
                                   nullptr, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    auto* array = reinterpret_cast<PCRYPT_URL_ARRAY>(block.data());
    EXPECT_TRUE(CryptGetObjectUrl(URL_OID_CERTIFICATE_CRL_DIST_POINT, const_cast<CERT_CONTEXT*>(cert),
                                  CRYPT_GET_URL_FROM_EXTENSION, array, &size, nullptr, nullptr, nullptr));
    for (DWORD i = 0; i < array->cUrl; ++i) {
        std::string s;
        for (const WCHAR* w = array->rgwszUrl[i]; *w; ++w) s += static_cast<char>(*w);
        urls.push_back(s);
    }
    return urls;
}

// The context keeps its own copy of the encoding, so der may go out of scope here. The caller
// frees the result, which is null when the bytes do not parse.
PCCERT_CONTEXT Load(const std::string& path) {
    auto der = testsupport::ReadFile(path);
    return CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
}

}  // namespace

TEST(CrlDistributionPoints, UrlsInTheExtensionsOrder) {
    testsupport::TempDir tmp;
    std::string out;
    // The ldap URL comes first on purpose: it must be listed too, and ahead of the http one.
    ASSERT_EQ(testsupport::Run(testsupport::Quote(testsupport::Pki("issue-cert.sh")) + " " + testsupport::Quote(tmp.dir()) +
                                   " cdp --cdp ldap://dir.test/cn=ac --cdp http://127.0.0.1:8080/ac.crl",
                               &out),
              0)
        << out;
    PCCERT_CONTEXT cert = Load(tmp.Path("cdp.der"));
    ASSERT_NE(cert, nullptr);
    DWORD error = 0;
    auto urls = Urls(cert, &error);
    ASSERT_EQ(urls.size(), 2u);
    EXPECT_EQ(urls[0], "ldap://dir.test/cn=ac");
    EXPECT_EQ(urls[1], "http://127.0.0.1:8080/ac.crl");
    CertFreeCertificateContext(cert);

    // The committed end entities name a port where nothing listens; the
    // authorities have no distribution points.
    cert = Load(testsupport::Pki("a1.der"));
    EXPECT_EQ(Urls(cert, &error), std::vector<std::string>{"http://127.0.0.1:1/ca.crl"});
    CertFreeCertificateContext(cert);
    cert = Load(testsupport::Pki("root.der"));
    EXPECT_TRUE(Urls(cert, &error).empty());
    EXPECT_EQ(error, static_cast<DWORD>(CRYPT_E_NOT_FOUND));
    CertFreeCertificateContext(cert);
}

TEST(CrlTimeValidity, BeforeWithinAndAfter) {
    auto der = testsupport::ReadFile(testsupport::Pki("ca.crl"));
    PCCRL_CONTEXT crl = CertCreateCRLContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    ASSERT_NE(crl, nullptr);
    FILETIME t = crl->pCrlInfo->ThisUpdate;
    // The first instant belongs to the validity period.
    EXPECT_EQ(CertVerifyCRLTimeValidity(&t, crl->pCrlInfo), 0);
    // FILETIME counts 100 ns units, so 10000000 is one second. The halves are joined before the
    // subtraction so that a borrow from the low half reaches the high one.
    uint64_t v = (uint64_t{t.dwHighDateTime} << 32 | t.dwLowDateTime) - 10000000;
    FILETIME before{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
    EXPECT_EQ(CertVerifyCRLTimeValidity(&before, crl->pCrlInfo), -1);
    FILETIME n = crl->pCrlInfo->NextUpdate;
    v = (uint64_t{n.dwHighDateTime} << 32 | n.dwLowDateTime) + 10000000;
    FILETIME after{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
    EXPECT_EQ(CertVerifyCRLTimeValidity(&after, crl->pCrlInfo), 1);
    // This result depends on the machine's clock lying between the two dates of the committed
    // list.
    EXPECT_EQ(CertVerifyCRLTimeValidity(nullptr, crl->pCrlInfo), 0);  // now
    CertFreeCRLContext(crl);
}
