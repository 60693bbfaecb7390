// The verification of one signer over messages that OpenSSL signs: by index,
// by certificate and by name, with tampered signatures, signers that share an
// issuer and serial number, revocation served by the local server and the
// detached check.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "DownloadClock.h"
#include "HttpServer.h"
#include "KeyUsage.h"
#include "LibraryTestSupport.h"
#include "SignerSignature.h"
#include "marsibel/Chain.h"
#include "marsibel/Lists.h"
#include "marsibel/Revocation.h"
#include "platform/cert.h"
#include "platform/message.h"
#include "platform/names.h"
#include "testsupport.h"

using namespace marsibel;
using testsupport::Pki;
using testsupport::Quote;

using namespace libtest;

namespace {

// Message type 0 leaves the kind of message to be read from the bytes, and the final TRUE says
// that the whole of it comes in one update. The caller owns the handle and must close it. The
// checks are EXPECT because a gtest ASSERT returns without a value and can't stand in a function
// that returns one.
HCRYPTMSG Open(const std::vector<uint8_t>& der) {
    HCRYPTMSG m = CryptMsgOpenToDecode(DEFAULT_ENCODING, 0, 0, 0, nullptr, nullptr);
    EXPECT_NE(m, nullptr);
    EXPECT_TRUE(CryptMsgUpdate(m, der.data(), static_cast<DWORD>(der.size()), TRUE));
    return m;
}

// Whether signer `index` of the message is identified by the certificate
// (OpenSSL sorts the signers, so their order is not that of the command).
bool SignerIs(HCRYPTMSG msg, DWORD index, PCCERT_CONTEXT cert) {
    // The first call asks only for the size that the second call then fills. An index with no
    // signer fails here and counts as no match.
    DWORD size = 0;
    if (!CryptMsgGetParam(msg, CMSG_SIGNER_CERT_INFO_PARAM, index, nullptr, &size)) return false;
    // The block starts with a CERT_INFO, which holds pointers, so it is allocated in 8-byte words
    // to be aligned. The size is rounded up: 13 bytes take (13 + 7) / 8 = 2 words.
    std::vector<uint64_t> block((size + 7) / 8);
    if (!CryptMsgGetParam(msg, CMSG_SIGNER_CERT_INFO_PARAM, index, block.data(), &size)) return false;
    // Only issuer and serial number are compared, not the key, so a different certificate with the
    // same pair matches too. The test of signers that share both relies on this.
    return CertCompareCertificate(DEFAULT_ENCODING, reinterpret_cast<PCERT_INFO>(block.data()), cert->pCertInfo) != FALSE;
}

// Takes ownership of a text the library allocated and frees it. Null also becomes "", so a
// comparison with "" does not tell "no text" from "empty text".
std::string TextOf(char* t) {
    std::string s = t ? t : "";
    std::free(t);
    return s;
}

class SignerVerification : public ::testing::Test {
protected:
    void SetUp() override {
        TrustTestPki();
        testsupport::WriteText(tmp.Path("data.txt"), "conteúdo assinado\n");
    }
    // openssl cms -sign with the given signer options; DER.
    std::vector<uint8_t> Sign(const std::string& signers, const std::string& extra = "-nodetach") {
        std::string out;
        // Each call overwrites msg.p7, but the bytes are returned in a vector, so earlier messages
        // stay usable. The -binary option keeps the content free of line-end translation, so
        // data.txt as read from disk is exactly what was signed. A caller that passes its own
        // `extra` replaces -nodetach and must repeat it to keep the content inside.
        int rc = testsupport::Run("cd " + Quote(tmp.dir()) + " && openssl cms -sign -in data.txt " + signers + " -certfile " +
                                      Quote(Pki("ca.pem")) + " -outform DER -out msg.p7 -binary -md sha256 " + extra,
                                  &out);
        EXPECT_EQ(rc, 0) << out;
        return testsupport::ReadFile(tmp.Path("msg.p7"));
    }
    std::string Signer(const std::string& cert, const std::string& key) {
        // The leading space lets the results for several signers be joined. OpenSSL pairs each
        // -inkey with the -signer before it.
        return " -signer " + Quote(cert) + " -inkey " + Quote(key);
    }
    std::string Issue(const std::string& name, const std::string& options) {
        // The result is a path without extension, to which callers add .pem, .key or .der.
        return IssueCert(tmp, name, "--key " + Quote(Pki("company.key")) + " " + options);
    }
    testsupport::TempProfile profile;
    testsupport::TempDir tmp;
};

}  // namespace

TEST_F(SignerVerification, ByIndexChecksTheSignerAskedFor) {
    // Two signers; the last bytes of the message are the second signature.
    auto der = Sign(Signer(Pki("a1.pem"), Pki("a1.key")) + Signer(Pki("a3.pem"), Pki("a3.key")));
    HCRYPTMSG good = Open(der);
    // The same valid signature gives 0 when the chain is checked and 1 when CHAIN_FLAG_SKIP is
    // passed, so callers can't test for one success value.
    EXPECT_EQ(_VerifyAttachedSignatureByIndex(good, 0, CRL_FLAG_SKIP, FALSE, 0), 0);
    EXPECT_EQ(_VerifyAttachedSignatureByIndex(good, 0, CRL_FLAG_SKIP, FALSE, 1), 0);
    EXPECT_EQ(_VerifyAttachedSignatureByIndex(good, CHAIN_FLAG_SKIP, CRL_FLAG_SKIP, FALSE, 0), 1);
    // Two signers have the indexes 0 and 1; 2 is the first one past the end.
    EXPECT_EQ(_VerifyAttachedSignatureByIndex(good, 0, CRL_FLAG_SKIP, FALSE, 2), -104);
    CryptMsgClose(good);

    // One bit of the last signature byte changes while all DER lengths stay the same, so the
    // message still opens and signer 0 stays valid.
    der.back() ^= 0x01;
    HCRYPTMSG bad = Open(der);
    EXPECT_EQ(_VerifyAttachedSignatureByIndex(bad, 0, CRL_FLAG_SKIP, FALSE, 0), 0);
    EXPECT_EQ(_VerifyAttachedSignatureByIndex(bad, 0, CRL_FLAG_SKIP, FALSE, 1), -127);

    // By certificate: -127 and the text for the tampered one (signer 1).
    PCCERT_CONTEXT a3 = Load(Pki("a3.der"));
    PCCERT_CONTEXT a1 = Load(Pki("a1.der"));
    // The order of the signers is OpenSSL's, so the certificate behind index 1 is looked up. The
    // ASSERT below covers the case where neither certificate matches.
    PCCERT_CONTEXT tampered = SignerIs(bad, 1, a3) ? a3 : a1;
    PCCERT_CONTEXT intact = tampered == a3 ? a1 : a3;
    ASSERT_TRUE(SignerIs(bad, 1, tampered));
    char* text = nullptr;
    EXPECT_EQ(_VerifyAttachedSignatureEx(bad, tampered, CHAIN_FLAG_SKIP, CRL_FLAG_SKIP, &text), -127);
    EXPECT_EQ(TextOf(text), "Assinatura inválida");
    text = nullptr;
    EXPECT_EQ(_VerifyAttachedSignatureEx(bad, intact, CHAIN_FLAG_SKIP, CRL_FLAG_SKIP, &text), 1);
    EXPECT_EQ(TextOf(text), "");

    // By name.
    char name[256];
    // The name comes from whichever certificate proved to be the tampered one, so the search by
    // name must reach signer 1.
    CertGetNameStringA(tampered, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, sizeof name);
    CertListItem record{};
    text = nullptr;
    EXPECT_EQ(_VerifyAttachedSignature(bad, name, record, 0, CRL_FLAG_SKIP, &text), -127);
    EXPECT_EQ(TextOf(text), "Assinatura inválida");
    text = nullptr;
    // A name that no signer has gives its own code and no text, hence the direct check for null
    // instead of TextOf.
    EXPECT_EQ(_VerifyAttachedSignature(bad, "Ninguém", record, 0, CRL_FLAG_SKIP, &text), -131);
    EXPECT_EQ(text, nullptr);
    CertFreeCertificateContext(a1);
    CertFreeCertificateContext(a3);
    CryptMsgClose(bad);
}

TEST_F(SignerVerification, SignersSharingIssuerAndSerialAreEachChecked) {
    // The second signer's certificate has a1's issuer and serial number but
    // another key: "the first signer with that issuer and serial" would say
    // the signature is valid.
    std::string serial;
    // The command prints "serial=" and the hexadecimal number. The part after "=" is kept and the
    // newline removed, since the value goes into the next command line.
    testsupport::Run("openssl x509 -in " + Quote(Pki("a1.pem")) + " -noout -serial | cut -d= -f2 | tr -d '\\n'", &serial);
    std::string fake = Issue("fake", "--serial " + serial);
    auto der = Sign(Signer(Pki("a1.pem"), Pki("a1.key")) + Signer(fake + ".pem", fake + ".key"));
    HCRYPTMSG msg = Open(der);
    PCCERT_CONTEXT a1 = Load(Pki("a1.der"));
    // Both signers carry a1's issuer and serial; one of them is a1's own.
    ASSERT_TRUE(SignerIs(msg, 0, a1) && SignerIs(msg, 1, a1));
    // Which index holds the real a1 is not known, so the pair is judged by its smaller and larger
    // result: one must fail and the other succeed.
    int32_t first = VerifySignerSignature(msg, a1, 0), second = VerifySignerSignature(msg, a1, 1);
    EXPECT_EQ(std::min(first, second), -127);
    EXPECT_EQ(std::max(first, second), 1);
    // With no index given, one failing signer among those that match is enough for -127, whichever
    // place it has.
    EXPECT_EQ(VerifySignerSignature(msg, a1), -127);
    char* text = nullptr;
    EXPECT_EQ(_VerifyAttachedSignatureEx(msg, a1, CHAIN_FLAG_SKIP, CRL_FLAG_SKIP, &text), -127);
    std::free(text);
    CertFreeCertificateContext(a1);
    CryptMsgClose(msg);
}

TEST_F(SignerVerification, RevocationAgainstTheSigningTime) {
    // A signer whose list (served locally) names it as revoked after it signed.
    // The waiter's polls are shortened.
    SleepFunction old = SetNetSleepForTests([](std::chrono::milliseconds) {
        // The requested time is ignored, but a real pause of 5 ms remains so that the download
        // thread can run between polls.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    testsupport::HttpServer server;
    // The server's address goes into the certificate, so the server has to exist before the
    // certificate is issued. The list itself is served only later, once it has been made.
    std::string signer = Issue("signer", "--cdp " + Quote(server.Url("/ca.crl")));
    auto withTime = Sign(Signer(signer + ".pem", signer + ".key"));
    // Without signed attributes the message carries no signing time.
    auto withoutTime = Sign(Signer(signer + ".pem", signer + ".key"), "-nodetach -noattr");
    std::string out;
    // Signing times have whole seconds, so the pause puts the revocation in a later second than
    // the signature.
    ASSERT_EQ(testsupport::Run("sleep 1; " + Quote(Pki("issue-cert.sh")) + " --crl " + Quote(tmp.Path("ca.crl")) + " --revoke " +
                                   Quote(signer + ".pem"),
                               &out),
              0)
        << out;
    server.SetScript(R"({"/ca.crl": {"body_file": ")" + tmp.Path("ca.crl") + R"("}})");

    HCRYPTMSG msg = Open(withTime);
    EXPECT_EQ(_VerifyAttachedSignatureByIndex(msg, 0, 0, FALSE, 0), -302);  // revoked after signing
    PCCERT_CONTEXT cert = Load(signer + ".der");
    char* text = nullptr;
    EXPECT_EQ(_VerifyAttachedSignatureEx(msg, cert, 0, 0, &text), -302);
    EXPECT_EQ(TextOf(text), "Certificado revogado");
    CryptMsgClose(msg);

    // No signing time: the current time stands in, and the revocation lies
    // before it.
    msg = Open(withoutTime);
    EXPECT_EQ(_VerifyAttachedSignatureByIndex(msg, 0, 0, FALSE, 0), -301);
    text = nullptr;
    // The two ways of asking differ here: by index the result is -301, by certificate it is -302
    // with the text given twice.
    EXPECT_EQ(_VerifyAttachedSignatureEx(msg, cert, 0, 0, &text), -302);
    EXPECT_EQ(TextOf(text), "Certificado revogado, Certificado revogado");
    CryptMsgClose(msg);

    // a1's distribution point names a port where nothing listens.
    auto a1msg = Sign(Signer(Pki("a1.pem"), Pki("a1.key")));
    msg = Open(a1msg);
    // A list that can't be fetched has a code of its own, so it is not mistaken for a revoked
    // certificate.
    EXPECT_EQ(_VerifyAttachedSignatureByIndex(msg, 0, 0, FALSE, 0), -122);
    PCCERT_CONTEXT a1 = Load(Pki("a1.der"));
    text = nullptr;
    EXPECT_EQ(_VerifyAttachedSignatureEx(msg, a1, 0, 0, &text), -122);
    EXPECT_EQ(TextOf(text), "Não foi possível obter a CRL");
    CertFreeCertificateContext(a1);
    CertFreeCertificateContext(cert);
    CryptMsgClose(msg);
    SetNetSleepForTests(old);
}

TEST_F(SignerVerification, DetachedCheckUsesTheIndexAskedFor) {
    // The empty last argument replaces -nodetach, so the message holds no content and the check
    // must be given it.
    auto der = Sign(Signer(Pki("a1.pem"), Pki("a1.key")) + Signer(Pki("a3.pem"), Pki("a3.key")), "");
    auto content = testsupport::ReadFile(tmp.Path("data.txt"));
    EXPECT_EQ(SignedDataVerifyDetached(nullptr, der.data(), static_cast<DWORD>(der.size()), content.data(),
                                       static_cast<DWORD>(content.size()), 0),
              0);
    EXPECT_EQ(SignedDataVerifyDetached(nullptr, der.data(), static_cast<DWORD>(der.size()), content.data(),
                                       static_cast<DWORD>(content.size()), 1),
              0);
    der.back() ^= 0x01;  // the second signature
    EXPECT_EQ(SignedDataVerifyDetached(nullptr, der.data(), static_cast<DWORD>(der.size()), content.data(),
                                       static_cast<DWORD>(content.size()), 0),
              0);
    // The same bytes pass for index 0 and fail for index 1, which shows that the index selects the
    // signer.
    EXPECT_EQ(SignedDataVerifyDetached(nullptr, der.data(), static_cast<DWORD>(der.size()), content.data(),
                                       static_cast<DWORD>(content.size()), 1),
              -307);
    // The first letter goes from "c" (0x63) to "C" (0x43). The next line flips the signature bit a
    // second time and so restores it, leaving the content as the only cause of the failure.
    content[0] ^= 0x20;
    der.back() ^= 0x01;
    EXPECT_EQ(SignedDataVerifyDetached(nullptr, der.data(), static_cast<DWORD>(der.size()), content.data(),
                                       static_cast<DWORD>(content.size()), 0),
              -307);
}

TEST_F(SignerVerification, EnvelopeKeyUsage) {
    // Each certificate differs from this accepted one in a single option: the second has another
    // policy and gives -335, the third lacks dataEncipherment and gives -312.
    std::string s3 = Issue("s3", "--ku keyEncipherment,dataEncipherment --policy 2.16.76.1.2.103.99");
    std::string a = Issue("a", "--ku keyEncipherment,dataEncipherment --policy 2.16.76.1.2.1.99");
    std::string keyOnly = Issue("keyonly", "--ku keyEncipherment --policy 2.16.76.1.2.103.99");
    struct Case {
        std::string path;
        int32_t code;
    } cases[] = {{s3 + ".der", 1}, {a + ".der", -335}, {keyOnly + ".der", -312}, {Pki("a1.der"), -312}};
    for (const auto& c : cases) {
        PCCERT_CONTEXT cert = Load(c.path);
        EXPECT_EQ(VerifyKeyUsageEnvelope(cert), c.code) << c.path;
        CertFreeCertificateContext(cert);
    }
}
