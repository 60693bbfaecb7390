// Display texts of extensions (CryptFormatObject) of the test PKI.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "platform/certstore.h"
#include "testsupport.h"

namespace {

// Checks the exact text CryptFormatObject gives for certificate extensions picked by OID. The
// helper asks for the size, tries a buffer that is too small, then fills one that fits, so every
// extension formatted here also tests the length rules. The test runs it over an end-entity
// certificate, two hand-made extensions, then a CA certificate, and skips itself when a1.der is
// absent.
std::string Format(const CERT_EXTENSION& e, DWORD flags = 0) {
    DWORD cb = 0;
    EXPECT_TRUE(CryptFormatObject(X509_ASN_ENCODING, 0, flags, nullptr, e.pszObjId, e.Value.pbData, e.Value.cbData,
                                  nullptr, &cb));
    // cb counts bytes, terminator included, and a char16_t takes two. The 'x' fill means the final
    // check of w.back() passes only if the call itself wrote the terminator.
    std::u16string w(cb / 2, u'x');
    // One character short, the nearest miss: "30 05 01" needs 18 bytes with its terminator, so
    // small is 16. A separate variable keeps cb intact for the last call.
    DWORD small = cb - 2;
    EXPECT_FALSE(CryptFormatObject(X509_ASN_ENCODING, 0, flags, nullptr, e.pszObjId, e.Value.pbData, e.Value.cbData,
                                   w.data(), &small));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MORE_DATA);
    EXPECT_TRUE(CryptFormatObject(X509_ASN_ENCODING, 0, flags, nullptr, e.pszObjId, e.Value.pbData, e.Value.cbData,
                                  w.data(), &cb));
    EXPECT_EQ(w.back(), u'\0');
    std::string s;
    for (char16_t c : w)
        if (c) s += (char)c;  // the texts here are ASCII
    return s;
}

TEST(CertFormat, ExtensionsOfTheTestPki) {
    if (!testsupport::FileExists(testsupport::Pki("a1.der"))) GTEST_SKIP() << "test PKI absent";
    auto bytes = testsupport::ReadFile(testsupport::Pki("a1.der"));
    PCCERT_CONTEXT c = CertCreateCertificateContext(X509_ASN_ENCODING, bytes.data(), (DWORD)bytes.size());
    ASSERT_NE(c, nullptr);
    // Keyed by OID; an extension the certificate lacks reads as an empty string, so its comparison
    // fails without a crash.
    std::map<std::string, std::string> text;
    for (DWORD i = 0; i < c->pCertInfo->cExtension; ++i)
        text[c->pCertInfo->rgExtension[i].pszObjId] = Format(c->pCertInfo->rgExtension[i]);
    EXPECT_EQ(text["2.5.29.19"], "Subject Type=End Entity, Path Length Constraint=None");
    // e0 is the sum of the three named bits: 80, 40 and 20.
    EXPECT_EQ(text["2.5.29.15"], "Digital Signature, Non-Repudiation, Key Encipherment (e0)");
    EXPECT_EQ(text["2.5.29.37"], "Client Authentication (1.3.6.1.5.5.7.3.2), Secure Email (1.3.6.1.5.5.7.3.4)");
    EXPECT_EQ(text["2.5.29.14"], "96 d5 7c 1e 72 19 53 7f 52 3d 30 ec 26 ac 90 bc f8 9b 17 93");
    EXPECT_EQ(text["2.5.29.35"], "KeyID=33 c7 9a 07 c3 a4 de 38 43 93 6f c2 96 eb 69 68 7d b2 f4 c2");
    EXPECT_EQ(text["2.5.29.32"], "[1]Certificate Policy:Policy Identifier=2.16.76.1.2.1.99");
    EXPECT_EQ(text["2.5.29.31"], "[1]CRL Distribution Point: Distribution Point Name: Full Name: URL=http://127.0.0.1:1/ca.crl");
    // rfind from position 0 returns 0 only for a prefix, so further names may follow.
    EXPECT_EQ(text["2.5.29.17"].rfind("RFC822 Name=fulano@exemplo.com.br, Other Name:2.16.76.1.3.1=04 2b 31 35", 0), 0u)
        << text["2.5.29.17"];
    // Multi-line form ends each entry with CR LF.
    PCERT_EXTENSION bc = CertFindExtension("2.5.29.19", c->pCertInfo->cExtension, c->pCertInfo->rgExtension);
    ASSERT_NE(bc, nullptr);
    EXPECT_EQ(Format(*bc, CRYPT_FORMAT_STR_MULTI_LINE), "Subject Type=End Entity, Path Length Constraint=None\r\n");
    // A value that does not decode, or an unknown extension: its bytes.
    BYTE broken[] = {0x30, 0x05, 0x01};
    CERT_EXTENSION bad{(LPSTR) "2.5.29.19", FALSE, {sizeof broken, broken}};
    EXPECT_EQ(Format(bad), "30 05 01");
    CERT_EXTENSION unknown{(LPSTR) "1.2.3.4", FALSE, {sizeof broken, broken}};
    EXPECT_EQ(Format(unknown), "30 05 01");
    // bc points into this context, so it is freed after the last use and bc is looked up anew
    // below.
    CertFreeCertificateContext(c);

    auto caBytes = testsupport::ReadFile(testsupport::Pki("ca.der"));
    PCCERT_CONTEXT ca = CertCreateCertificateContext(X509_ASN_ENCODING, caBytes.data(), (DWORD)caBytes.size());
    ASSERT_NE(ca, nullptr);
    bc = CertFindExtension("2.5.29.19", ca->pCertInfo->cExtension, ca->pCertInfo->rgExtension);
    ASSERT_NE(bc, nullptr);
    EXPECT_EQ(Format(*bc).rfind("Subject Type=CA, Path Length Constraint=", 0), 0u);
    PCERT_EXTENSION ku = CertFindExtension("2.5.29.15", ca->pCertInfo->cExtension, ca->pCertInfo->rgExtension);
    ASSERT_NE(ku, nullptr);
    EXPECT_NE(Format(*ku).find("Certificate Signing, Off-line CRL Signing, CRL Signing"), std::string::npos);
    CertFreeCertificateContext(ca);
}

}  // namespace
