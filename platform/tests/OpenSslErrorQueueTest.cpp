// A parse that OpenSSL refuses inside the layer leaves OpenSSL's error queue
// of the calling thread empty, whether the call as a whole works or fails, so
// no later caller of OpenSSL on the thread sees an error that is not its own.
#include <gtest/gtest.h>
#include <openssl/err.h>

#include <functional>
#include <string>
#include <vector>

#include "KeySignSupport.h"
#include "platform/certstore.h"
#include "testsupport.h"

namespace {

constexpr DWORD kEnc = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

TEST(OpenSslErrorQueue, IsEmptyAfterEveryParseTheLayerMakes) {
    PCCERT_CONTEXT ca = keytest::LoadCert(testsupport::Pki("ca.der"));
    ASSERT_NE(ca, nullptr);
    std::vector<uint8_t> crl = testsupport::ReadFile(testsupport::Pki("ca.crl"));
    std::vector<uint8_t> cert = testsupport::ReadFile(testsupport::Pki("a1.der"));
    std::vector<uint8_t> junk = {0x30, 0x03, 0x02, 0x01};  // cut short
    CERT_PUBLIC_KEY_INFO badKey = ca->pCertInfo->SubjectPublicKeyInfo;
    badKey.PublicKey.cbData = 5;  // the key's bits cut short

    struct Case {
        const char* name;
        std::function<BOOL()> call;
        bool works;
    };
    auto verify = [&](std::vector<uint8_t>& blob) {
        CRYPT_DATA_BLOB b{(DWORD)blob.size(), blob.data()};
        return CryptVerifyCertificateSignatureEx(0, kEnc, CRYPT_VERIFY_CERT_SIGN_SUBJECT_BLOB, &b,
                                                 CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT, (void*)ca, 0, nullptr);
    };
    const Case cases[] = {
        // A CRL is first tried as a certificate.
        {"CRL signed by the CA", [&] { return verify(crl); }, true},
        {"certificate signed by the CA", [&] { return verify(cert); }, true},
        {"bytes that are neither", [&] { return verify(junk); }, false},
        {"key length of a cut key", [&] { return (BOOL)(CertGetPublicKeyLength(kEnc, &badKey) != 0); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ERR_clear_error();
        EXPECT_EQ(c.call() != FALSE, c.works);
        EXPECT_EQ(ERR_peek_error(), 0ul) << ERR_error_string(ERR_peek_error(), nullptr);
    }
    CertFreeCertificateContext(ca);
}

}  // namespace
