// Enveloped data end to end: certificates of the test PKI imported into a
// temporary profile, messages checked with openssl cms -decrypt and -verify,
// and messages made by openssl cms -encrypt opened here.
#include "marsibel/Envelope.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Asn1oid.h"
#include "HttpServer.h"
#include "marsibel/ErrorTexts.h"
#include "marsibel/Signing.h"
#include "platform/certstore.h"
#include "platform/der.h"
#include "platform/envelope.h"
#include "platform/keys.h"
#include "platform/message.h"
#include "LibraryTestSupport.h"
#include "testsupport.h"

using namespace testsupport;

using namespace libtest;

namespace {

// The serial number of a certificate context as big-endian hex.
std::string SerialOf(PCCERT_CONTEXT c) {
    std::vector<uint8_t> be(c->pCertInfo->SerialNumber.pbData,
                            c->pCertInfo->SerialNumber.pbData + c->pCertInfo->SerialNumber.cbData);
    return Hex(std::vector<uint8_t>(be.rbegin(), be.rend()));
}

// A ContentInfo of signedData around a SignedData.
std::vector<uint8_t> SignedContentInfo(const std::vector<uint8_t>& signedData) {
    der::Writer w;
    w.Begin(der::kSequence);
    w.Raw(std::vector<uint8_t>{0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02});
    w.Begin(der::ContextTag(0, true));
    w.Raw(signedData);
    w.End();
    w.End();
    return w.Take();
}

class EnvelopeTest : public ::testing::Test {
protected:
    void SetUp() override {
        Asn1oid::SetProxy(false, "", "");
        server = std::make_unique<HttpServer>("{}");
        ASSERT_TRUE(server->running());
        Sh(Quote(CertStoreTool()) + " import-root " + Quote(Pki("root.pem")) + " < /dev/null");
        AddToSystemStore("CA", Pki("ca.der"));
        // a1 with its key in "MY" (its distribution point is unreachable);
        // a3 only as a certificate.
        Sh(Quote(CertStoreTool()) + " import " + Quote(Pki("a1.p12")) + " --password-file " + Quote(Pki("a1.p12.pass")) +
           " < /dev/null");
        a1 = FromMy("FULANO DE TAL");
        ASSERT_NE(a1, nullptr);
        auto der = ReadFile(Pki("a3.der"));
        a3 = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), (DWORD)der.size());
        ASSERT_NE(a3, nullptr);
        for (int i = 0; i < 3000; ++i) content.push_back((uint8_t)(i * 13 + 5));
        WriteFile(tmp.Path("content.bin"), content);
    }
    void TearDown() override {
        _SetLogCallback(nullptr);
        PlatformSetPassphraseCallback(nullptr, nullptr);
        if (a1) CertFreeCertificateContext(a1);
        if (a3) CertFreeCertificateContext(a3);
    }

    // A new certificate of the test CA with its key imported into "MY".
    PCCERT_CONTEXT Issued(const std::string& name, const std::string& options) {
        IssueCert(tmp, name, options);
        return ImportToMy(tmp, name, tmp.Path(name + ".key"), tmp.Path(name + ".pem"));
    }

    // openssl cms -decrypt with a key of the test PKI: the content, or
    // "<failed>".
    std::string OpensslDecrypt(const std::vector<uint8_t>& msg, const std::string& who) {
        WriteFile(tmp.Path("env.p7m"), msg);
        std::string out;
        int rc = testsupport::Run("openssl cms -decrypt -binary -inform DER -in " + Quote(tmp.Path("env.p7m")) +
                                      " -recip " + Quote(Pki(who + ".pem")) + " -inkey " + Quote(Pki(who + ".key")) +
                                      " -out " + Quote(tmp.Path("plain.bin")),
                                  &out);
        if (rc != 0) return "<failed> " + out;
        return ReadText(tmp.Path("plain.bin"));
    }

    std::vector<uint8_t> OpensslEncrypt(const std::string& options, const std::string& who = "a1") {
        Sh("openssl cms -encrypt -binary " + options + " -in " + Quote(tmp.Path("content.bin")) +
           " -outform DER -out " + Quote(tmp.Path("ossl.p7m")) + " " + Quote(Pki(who + ".pem")));
        return ReadFile(tmp.Path("ossl.p7m"));
    }

    std::string Print(const std::vector<uint8_t>& msg) {
        WriteFile(tmp.Path("print.p7m"), msg);
        std::string out;
        testsupport::Run("openssl cms -cmsout -print -inform DER -in " + Quote(tmp.Path("print.p7m")), &out);
        return out;
    }

    std::string Content() const { return std::string(content.begin(), content.end()); }

    int32_t SignAndEnvelope(Output& o, PCCERT_CONTEXT signer, DWORD chainFlags, DWORD crlFlags,
                            PCRYPT_ALGORITHM_IDENTIFIER alg = nullptr) {
        PCCERT_CONTEXT rs[] = {a3, a1};
        return _SignAndEnvelope(signer, rs, 2, alg, nullptr, 0, nullptr, 0, chainFlags, crlFlags, FALSE,
                                content.data(), (int32_t)content.size(), &o.data, &o.length);
    }

    testsupport::TempProfile profile;
    testsupport::TempDir tmp;
    std::unique_ptr<HttpServer> server;
    PCCERT_CONTEXT a1 = nullptr, a3 = nullptr;
    std::vector<uint8_t> content;
};

TEST_F(EnvelopeTest, EnvelopeOpensWithOpensslForA1AndA3) {
    struct Case {
        const char* oid;  // null: the default
        const char* opensslName;
    } cases[] = {
        {nullptr, "des-ede3-cbc"},
        {szOID_NIST_AES128_CBC, "aes-128-cbc"},
        {szOID_NIST_AES192_CBC, "aes-192-cbc"},
        {szOID_NIST_AES256_CBC, "aes-256-cbc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opensslName);
        CRYPT_ALGORITHM_IDENTIFIER alg{const_cast<LPSTR>(c.oid), {0, nullptr}};
        PCCERT_CONTEXT rs[] = {a1, a3};
        Output o;
        ASSERT_EQ(_Envelope(rs, 2, c.oid ? &alg : nullptr, nullptr, content.data(), (int32_t)content.size(), &o.data,
                            &o.length),
                  1);
        EXPECT_EQ(o.data[o.length], 0) << "one zero byte after the message";
        EXPECT_EQ(OpensslDecrypt(o.Bytes(), "a1"), Content());
        EXPECT_EQ(OpensslDecrypt(o.Bytes(), "a3"), Content());
        EXPECT_NE(Print(o.Bytes()).find(c.opensslName), std::string::npos);

        // And back here with a1's key from "MY".
        Output plain;
        PCCERT_CONTEXT used = nullptr;
        ASSERT_EQ(_DecryptEnvelope(nullptr, o.data, o.length, &plain.data, &plain.length, &used), 1);
        EXPECT_EQ(plain.Bytes(), content);
        EXPECT_EQ(plain.data[plain.length], 0);
        ASSERT_NE(used, nullptr);
        EXPECT_EQ(SerialOf(used), "1001");
        CertFreeCertificateContext(used);
    }
}

TEST_F(EnvelopeTest, RecipientsKeepTheCallersOrder) {
    PCCERT_CONTEXT rs[] = {a3, a1};
    Output o;
    ASSERT_EQ(_Envelope(rs, 2, nullptr, nullptr, content.data(), (int32_t)content.size(), &o.data, &o.length), 1);
    HCRYPTMSG h = CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, 0, nullptr, nullptr);
    ASSERT_TRUE(CryptMsgUpdate(h, o.data, (DWORD)o.length, TRUE));
    EXPECT_EQ(_EnvelopedDataRecipientsCount(h), 2);
    const char* expected[] = {"1002", "1001"};
    for (DWORD i = 0; i < 2; ++i) {
        CERT_INFO* info = nullptr;
        ASSERT_EQ(_EnvelopedDataGetRecipientInfo(h, i, &info), 0);
        std::vector<uint8_t> le(info->SerialNumber.pbData, info->SerialNumber.pbData + info->SerialNumber.cbData);
        EXPECT_EQ(Hex(std::vector<uint8_t>(le.rbegin(), le.rend())), expected[i]);
        free(info);
    }
    CryptMsgClose(h);
}

TEST_F(EnvelopeTest, BadArgumentsAreRefusedAndNothingIsWritten) {
    PCCERT_CONTEXT one[] = {a1};
    PCCERT_CONTEXT withNull[] = {a1, nullptr};
    const BYTE* c = content.data();
    struct Case {
        const char* what;
        PCCERT_CONTEXT* recipients;
        int32_t count;
        const BYTE* content;
        int32_t length;
        bool nullData, nullLength;
    } cases[] = {
        {"no array", nullptr, 1, c, 10, false, false},
        {"count 0", one, 0, c, 10, false, false},
        {"count -1", one, -1, c, 10, false, false},
        {"null recipient", withNull, 2, c, 10, false, false},
        {"negative length", one, 1, c, -1, false, false},
        {"null content", one, 1, nullptr, 10, false, false},
        {"null out data", one, 1, c, 10, true, false},
        {"null out length", one, 1, c, 10, false, true},
    };
    for (const auto& k : cases) {
        Output o;
        EXPECT_EQ(_Envelope(k.recipients, k.count, nullptr, nullptr, k.content, k.length,
                            k.nullData ? nullptr : &o.data, k.nullLength ? nullptr : &o.length),
                  -607)
            << k.what;
        EXPECT_TRUE(o.Untouched()) << k.what;
        Output s;
        EXPECT_EQ(_SignAndEnvelope(a1, k.recipients, k.count, nullptr, nullptr, 0, nullptr, 0, 0x80, 0x80, FALSE,
                                   k.content, k.length, k.nullData ? nullptr : &s.data,
                                   k.nullLength ? nullptr : &s.length),
                  -607)
            << k.what;
        EXPECT_TRUE(s.Untouched()) << k.what;
    }
    Output s;
    EXPECT_EQ(_SignAndEnvelope(nullptr, one, 1, nullptr, nullptr, 0, nullptr, 0, 0x80, 0x80, FALSE, c, 10, &s.data,
                               &s.length),
              -607);
    EXPECT_EQ(_SignAndEnvelope(a1, one, 1, nullptr, nullptr, -1, nullptr, 0, 0x80, 0x80, FALSE, c, 10, &s.data,
                               &s.length),
              -607);
    EXPECT_TRUE(s.Untouched());

    // An algorithm the platform does not do fails at the size query.
    CRYPT_ALGORITHM_IDENTIFIER rc2{const_cast<LPSTR>("1.2.840.113549.3.2"), {0, nullptr}};
    Output o;
    EXPECT_EQ(_Envelope(one, 1, &rc2, nullptr, c, 10, &o.data, &o.length), -104);
    EXPECT_TRUE(o.Untouched());

    Output d;
    EXPECT_EQ(_DecryptEnvelope(nullptr, nullptr, 10, &d.data, &d.length, nullptr), -607);
    EXPECT_EQ(_DecryptEnvelope(nullptr, c, 0, &d.data, &d.length, nullptr), -607);
    EXPECT_EQ(_DecryptEnvelope(nullptr, c, 10, nullptr, &d.length, nullptr), -607);
    EXPECT_TRUE(d.Untouched());
}

TEST_F(EnvelopeTest, OpensWhatOpensslEncrypts) {
    HCERTSTORE my = CertOpenSystemStoreA(0, "MY");
    ASSERT_NE(my, nullptr);
    for (const char* options : {"-des3", "-aes128", "-aes256", "-des3 -stream", "-aes128 -stream", "-aes256 -stream"}) {
        SCOPED_TRACE(options);
        auto msg = OpensslEncrypt(options);
        Output plain;
        PCCERT_CONTEXT used = nullptr;
        ASSERT_EQ(_DecryptEnvelope(my, msg.data(), (int32_t)msg.size(), &plain.data, &plain.length, &used), 1);
        EXPECT_EQ(plain.Bytes(), content);
        ASSERT_NE(used, nullptr);
        CertFreeCertificateContext(used);
    }
    // The caller's store stays open.
    PCCERT_CONTEXT c = CertEnumCertificatesInStore(my, nullptr);
    EXPECT_NE(c, nullptr);
    if (c) CertFreeCertificateContext(c);
    CertCloseStore(my, 0);
}

TEST_F(EnvelopeTest, WhatCannotBeOpenedFailsCleanly) {
    struct Event {
        std::string function, message;
        int32_t code;
    };
    static std::vector<Event> events;
    events.clear();
    _SetLogCallback([](int32_t, const char* f, int32_t code, const char* m, const char*) {
        events.push_back({f ? f : "", m ? m : "", code});
    });

    auto good = OpensslEncrypt("-des3");
    auto forA3 = OpensslEncrypt("-aes128", "a3");
    auto truncated = good;
    truncated.resize(good.size() / 2);
    auto badPadding = good;  // the last block's padding byte made impossible
    badPadding[badPadding.size() - 8 - 1] ^= 0xFF;
    std::string garbage = "isto não é uma mensagem";
    struct Case {
        const char* what;
        std::vector<uint8_t> msg;
        int32_t result;
    } cases[] = {
        {"a3's key is not in the store", forA3, -703},
        {"truncated", truncated, -702},
        {"bad padding", badPadding, -702},
        {"not a message", std::vector<uint8_t>(garbage.begin(), garbage.end()), -702},
    };
    for (const auto& c : cases) {
        Output plain;
        PCCERT_CONTEXT used = reinterpret_cast<PCCERT_CONTEXT>(0x1);
        EXPECT_EQ(_DecryptEnvelope(nullptr, c.msg.data(), (int32_t)c.msg.size(), &plain.data, &plain.length, &used),
                  c.result)
            << c.what;
        EXPECT_TRUE(plain.Untouched()) << c.what;
        EXPECT_EQ(used, reinterpret_cast<PCCERT_CONTEXT>(0x1)) << c.what;
    }
    bool logged = false;
    for (const auto& e : events)
        if (e.function == "DecryptEnvelope" && e.message == "CryptDecryptMessage()" &&
            e.code == (int32_t)CRYPT_E_ASN1_BADTAG)
            logged = true;
    EXPECT_TRUE(logged) << "the platform's error is logged under DecryptEnvelope";
    EXPECT_STREQ(_ErrorDescription(-703), "Não foi encontrado o certificado decriptado");
}

TEST_F(EnvelopeTest, Rfc4134WithBobsKeyInACallersStore) {
    if (!testsupport::SharedDataPresent()) GTEST_SKIP() << testsupport::kSharedDataAbsent;
    std::string dir = testsupport::SharedData() + "/rfc4134/";
    auto key = ReadFile(dir + "BobPrivRSAEncrypt.pri");
    ASSERT_TRUE(PlatformCreateKeyContainer("bob", 0, key.data(), (DWORD)key.size(), nullptr));
    auto der = ReadFile(dir + "BobRSASignByCarl.cer");
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    PCCERT_CONTEXT bob = nullptr;
    ASSERT_TRUE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), (DWORD)der.size(),
                                                 CERT_STORE_ADD_ALWAYS, &bob));
    ASSERT_TRUE(testsupport::SetKeyProvInfo(bob, "bob"));

    auto msg = ReadFile(dir + "5.1.bin");
    Output plain;
    ASSERT_EQ(_DecryptEnvelope(store, msg.data(), (int32_t)msg.size(), &plain.data, &plain.length, nullptr), 1);
    EXPECT_EQ(plain.Bytes(), ReadFile(dir + "ExContent.bin"));
    msg = ReadFile(dir + "5.2.bin");  // RC2
    Output rc2;
    EXPECT_EQ(_DecryptEnvelope(store, msg.data(), (int32_t)msg.size(), &rc2.data, &rc2.length, nullptr), -702);
    EXPECT_TRUE(rc2.Untouched());
    CertFreeCertificateContext(bob);
    CertCloseStore(store, 0);
}

TEST_F(EnvelopeTest, AProtectedKeyIsAskedForOnce) {
    Sh("openssl pkcs12 -export -in " + Quote(Pki("a3.pem")) + " -inkey " + Quote(Pki("a3.key")) +
       " -passout pass:segredo -out " + Quote(tmp.Path("a3.p12")));
    WriteText(tmp.Path("pass"), "segredo\n");
    WriteText(tmp.Path("keypass"), "chave\n");
    Sh(Quote(CertStoreTool()) + " import " + Quote(tmp.Path("a3.p12")) + " --password-file " + Quote(tmp.Path("pass")) +
       " --key-password-file " + Quote(tmp.Path("keypass")) + " < /dev/null");
    auto msg = OpensslEncrypt("-aes256", "a3");
    static int prompts;
    prompts = 0;
    PlatformSetPassphraseCallback(
        [](void*, LPCSTR, DWORD, LPSTR buf, DWORD cb) -> BOOL {
            ++prompts;
            snprintf(buf, cb, "chave");
            return TRUE;
        },
        nullptr);
    Output plain;
    PCCERT_CONTEXT used = nullptr;
    ASSERT_EQ(_DecryptEnvelope(nullptr, msg.data(), (int32_t)msg.size(), &plain.data, &plain.length, &used), 1);
    EXPECT_EQ(plain.Bytes(), content);
    EXPECT_EQ(prompts, 1);
    ASSERT_NE(used, nullptr);
    EXPECT_EQ(SerialOf(used), "1002");
    CertFreeCertificateContext(used);

    // A cancelled prompt: a failure, and nothing handed out.
    PlatformSetPassphraseCallback([](void*, LPCSTR, DWORD, LPSTR, DWORD) -> BOOL { return FALSE; }, nullptr);
    Output none;
    EXPECT_EQ(_DecryptEnvelope(nullptr, msg.data(), (int32_t)msg.size(), &none.data, &none.length, nullptr), -702);
    EXPECT_TRUE(none.Untouched());
}

TEST_F(EnvelopeTest, SignAndEnvelopeNestsAVerifiableSignature) {
    server->SetScript(R"({"/ca.crl": {"body_hex": ")" + Hex(ReadFile(Pki("ca.crl"))) + "\"}}");
    PCCERT_CONTEXT signer = Issued("assinante", "--cdp " + Quote(server->Url("/ca.crl")));
    ASSERT_NE(signer, nullptr);
    CRYPT_ALGORITHM_IDENTIFIER aes{const_cast<LPSTR>(szOID_NIST_AES128_CBC), {0, nullptr}};
    Output o;
    ASSERT_EQ(SignAndEnvelope(o, signer, CHAIN_FLAG_ALL_CERTS, CRL_FLAG_EMBED, &aes), 1);
    EXPECT_NE(Print(o.Bytes()).find("contentType: pkcs7-signedData"), std::string::npos);

    // openssl opens the envelope with a3's key; the SignedData inside, in a
    // ContentInfo, passes openssl cms -verify.
    std::string inner = OpensslDecrypt(o.Bytes(), "a3");
    ASSERT_EQ(inner.find("<failed>"), std::string::npos) << inner;
    WriteFile(tmp.Path("inner.p7s"), SignedContentInfo(std::vector<uint8_t>(inner.begin(), inner.end())));
    std::string out;
    ASSERT_EQ(testsupport::Run("openssl cms -verify -binary -inform DER -in " + Quote(tmp.Path("inner.p7s")) +
                                   " -CAfile " + Quote(Pki("root.pem")) + " -purpose any -out " +
                                   Quote(tmp.Path("verified.bin")),
                               &out),
              0)
        << out;
    EXPECT_EQ(ReadFile(tmp.Path("verified.bin")), content);

    // Here with a1's key: the signer's certificate and the intermediate, and
    // the list, are in the signed message.
    Output sd;
    ASSERT_EQ(_DecryptEnvelope(nullptr, o.data, o.length, &sd.data, &sd.length, nullptr), 1);
    EXPECT_EQ(std::string(sd.data, sd.data + sd.length), inner);
    HCRYPTMSG h = CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CMSG_SIGNED, 0, nullptr, nullptr);
    ASSERT_TRUE(CryptMsgUpdate(h, sd.data, (DWORD)sd.length, TRUE));
    DWORD n = 0, cb = sizeof n;
    ASSERT_TRUE(CryptMsgGetParam(h, CMSG_CERT_COUNT_PARAM, 0, &n, &cb));
    EXPECT_EQ(n, 2u);
    ASSERT_TRUE(CryptMsgGetParam(h, CMSG_CRL_COUNT_PARAM, 0, &n, &cb));
    EXPECT_EQ(n, 1u);
    CryptMsgClose(h);

    // Skipping chain and list: only the key usage is checked, and the
    // signature carries no certificate.
    Output bare;
    ASSERT_EQ(SignAndEnvelope(bare, signer, CHAIN_FLAG_SKIP, CRL_FLAG_SKIP), 1);
    Output bareSd;
    ASSERT_EQ(_DecryptEnvelope(nullptr, bare.data, bare.length, &bareSd.data, &bareSd.length, nullptr), 1);
    h = CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CMSG_SIGNED, 0, nullptr, nullptr);
    ASSERT_TRUE(CryptMsgUpdate(h, bareSd.data, (DWORD)bareSd.length, TRUE));
    n = 99;
    ASSERT_TRUE(CryptMsgGetParam(h, CMSG_CERT_COUNT_PARAM, 0, &n, &cb));
    EXPECT_EQ(n, 0u);
    CryptMsgClose(h);
    CertFreeCertificateContext(signer);
}

TEST_F(EnvelopeTest, SignAndEnvelopeChecksAsASignatureDoes) {
    // a1's distribution point cannot be reached: without CRL_FLAG_FATAL the
    // message is made without a list (the chain check's 0 is the result);
    // with it, the fetch's code ends the call.
    Output tolerated;
    EXPECT_EQ(SignAndEnvelope(tolerated, a1, CHAIN_FLAG_ALL_CERTS, CRL_FLAG_EMBED), 0);
    EXPECT_FALSE(tolerated.Untouched());
    EXPECT_EQ(OpensslDecrypt(tolerated.Bytes(), "a3").find("<failed>"), std::string::npos);
    Output fatal;
    int32_t r = SignAndEnvelope(fatal, a1, CHAIN_FLAG_ALL_CERTS, CRL_FLAG_FATAL | CRL_FLAG_EMBED);
    EXPECT_LT(r, 0);
    EXPECT_TRUE(fatal.Untouched());

    // A listed certificate: -302.
    PCCERT_CONTEXT revoked = Issued("revogado", "--cdp " + Quote(server->Url("/revoked.crl")));
    ASSERT_NE(revoked, nullptr);
    Sh(Quote(Pki("issue-cert.sh")) + " --crl " + Quote(tmp.Path("revoked.crl")) + " --revoke " +
       Quote(tmp.Path("revogado.pem")));
    server->SetScript(R"({"/revoked.crl": {"body_hex": ")" + Hex(ReadFile(tmp.Path("revoked.crl"))) + "\"}}");
    Output o;
    EXPECT_EQ(SignAndEnvelope(o, revoked, CHAIN_FLAG_ALL_CERTS, CRL_FLAG_EMBED), -302);
    EXPECT_TRUE(o.Untouched());
    CertFreeCertificateContext(revoked);

    // No digitalSignature: refused at the key usage.
    PCCERT_CONTEXT nosig = Issued("semassinatura", "--ku keyEncipherment");
    ASSERT_NE(nosig, nullptr);
    Output k;
    EXPECT_EQ(SignAndEnvelope(k, nosig, CHAIN_FLAG_SKIP, CRL_FLAG_SKIP), -312);
    EXPECT_TRUE(k.Untouched());
    CertFreeCertificateContext(nosig);
}

TEST_F(EnvelopeTest, VerifyRecipients) {
    EXPECT_EQ(_EnvelopeVerifyRecipients(nullptr, 0), 0);
    auto make = [&](const std::string& name, const std::string& options) {
        IssueCert(tmp, name, options);
        auto der = ReadFile(tmp.Path(name + ".der"));
        if (der.empty()) {
            Sh("openssl x509 -in " + Quote(tmp.Path(name + ".pem")) + " -outform DER -out " +
               Quote(tmp.Path(name + ".der")));
            der = ReadFile(tmp.Path(name + ".der"));
        }
        return CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), (DWORD)der.size());
    };
    PCCERT_CONTEXT s1 = make("sigilo", "--ku keyEncipherment,dataEncipherment --policy 2.16.76.1.2.101.99");
    PCCERT_CONTEXT a3Both = make("a3cifra", "--ku keyEncipherment,dataEncipherment --policy 2.16.76.1.2.3.99");
    ASSERT_NE(s1, nullptr);
    ASSERT_NE(a3Both, nullptr);
    struct Case {
        const char* what;
        std::vector<PCCERT_CONTEXT> certs;
        int32_t result;
    } cases[] = {
        {"S1 enciphering certificate", {s1}, 0},
        {"A3 with enciphering key usage", {a3Both}, -335},
        {"A3 without dataEncipherment", {a3}, -312},
        {"first failure ends the loop", {s1, a3, a3Both}, -312},
    };
    for (auto& c : cases)
        EXPECT_EQ(_EnvelopeVerifyRecipients(c.certs.data(), (int32_t)c.certs.size()), c.result) << c.what;
    PCCERT_CONTEXT withNull[] = {s1, nullptr};
    EXPECT_EQ(_EnvelopeVerifyRecipients(withNull, 2), -607);
    CertFreeCertificateContext(s1);
    CertFreeCertificateContext(a3Both);
}

}  // namespace
