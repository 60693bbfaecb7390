// Signing and co-signing end to end: a certificate imported from a PKCS #12
// file into a temporary profile with lumidor-certstore, its revocation list
// served by the local HTTP server, and every signature checked with
// openssl cms -verify.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "Asn1oid.h"
#include "HttpServer.h"
#include "LibraryTestSupport.h"
#include "marsibel/Chain.h"
#include "marsibel/Messages.h"
#include "marsibel/ResultCodes.h"
#include "marsibel/Revocation.h"
#include "marsibel/Settings.h"
#include "marsibel/Signing.h"
#include "pelorin/Exports.h"
#include "platform/cert.h"
#include "platform/message.h"
#include "testsupport.h"

using namespace testsupport;

using namespace libtest;

namespace {

class SignTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Downloads go straight to the local server, whatever an earlier test
        // of the program left as proxy.
        Asn1oid::SetProxy(false, "", "");
        // The server answers the list's path with the intermediate's CRL; the
        // revoked certificate's list is made below.
        server = std::make_unique<HttpServer>("{}");
        ASSERT_TRUE(server->running());
        std::string out;
        Sh(Quote(CertStoreTool()) + " import-root " + Quote(Pki("root.pem")) + " < /dev/null");
        AddToSystemStore("CA", Pki("ca.der"));

        // A new user's certificate with a distribution point on the server,
        // exported to PKCS #12 by OpenSSL and imported with the certificate manager.
        Issue("assinante", {server->Url("/ca.crl")});
        Sh("openssl pkcs12 -export -in " + Quote(tmp.Path("assinante.pem")) + " -inkey " +
           Quote(tmp.Path("assinante.key")) + " -certfile " + Quote(Pki("ca.pem")) + " -passout pass:segredo -out " +
           Quote(tmp.Path("assinante.p12")));
        WriteText(tmp.Path("pass"), "segredo\n");
        Sh(Quote(CertStoreTool()) + " import " + Quote(tmp.Path("assinante.p12")) + " --password-file " +
           Quote(tmp.Path("pass")) + " < /dev/null");
        cert = FromMy("assinante");
        ASSERT_NE(cert, nullptr);

        Serve();
        WriteText(tmp.Path("doc.bin"), std::string("documento\0com bytes\x80\xff", 21));
        content = ReadFile(tmp.Path("doc.bin"));
    }
    void TearDown() override {
        if (cert) CertFreeCertificateContext(cert);
    }

    void Issue(const std::string& name, const std::vector<std::string>& cdps, const std::string& extra = "") {
        std::string options;
        for (const auto& c : cdps) options += " --cdp " + Quote(c);
        IssueCert(tmp, name, options + " " + extra);
    }

    // A certificate of the test folder with its key in a container of the
    // profile (the manager's import of a file made by OpenSSL).
    PCCERT_CONTEXT Imported(const std::string& name, const std::string& keyFile, const std::string& pem) {
        return ImportToMy(tmp, name, keyFile, pem);
    }

    void Serve(const std::string& extra = "") {
        server->SetScript(R"({"/ca.crl": {"body_hex": ")" + Hex(ReadFile(Pki("ca.crl"))) + "\"}" + extra + "}");
    }

    // openssl cms -verify against the test root alone; 0 when it accepts.
    int Verify(const std::vector<uint8_t>& msg, bool detached, std::string* out) {
        WriteFile(tmp.Path("sig.p7s"), msg);
        std::string cmd = "openssl cms -verify -binary -inform DER -in " + Quote(tmp.Path("sig.p7s")) + " -CAfile " +
                          Quote(Pki("root.pem")) + " -purpose any -out " + Quote(tmp.Path("out.bin"));
        if (detached) cmd += " -content " + Quote(tmp.Path("doc.bin"));
        return testsupport::Run(cmd, out);
    }

    std::string Print(const std::vector<uint8_t>& msg) {
        WriteFile(tmp.Path("print.p7s"), msg);
        std::string out;
        testsupport::Run("openssl cms -cmsout -print -inform DER -in " + Quote(tmp.Path("print.p7s")), &out);
        return out;
    }

    // The subjects of the message's certificates, in order.
    std::vector<std::string> Subjects(const std::vector<uint8_t>& msg) {
        WriteFile(tmp.Path("certs.p7s"), msg);
        std::string out;
        testsupport::Run("openssl pkcs7 -inform DER -print_certs -noout -in " + Quote(tmp.Path("certs.p7s")), &out);
        std::vector<std::string> subjects;
        for (size_t pos = 0; (pos = out.find("subject=", pos)) != std::string::npos; ++pos)
            subjects.push_back(out.substr(pos, out.find('\n', pos) - pos));
        return subjects;
    }

    int32_t Sign(Output& o, const char* time = "", BOOL detached = FALSE, DWORD chainFlags = CHAIN_FLAG_ALL_CERTS,
                 DWORD crlFlags = CRL_FLAG_EMBED, PCCERT_CONTEXT c = nullptr) {
        return _Sign(c ? c : cert, content.data(), (int32_t)content.size(), time, detached, chainFlags, crlFlags,
                     FALSE, &o.data, &o.length);
    }

    testsupport::TempProfile profile;
    testsupport::TempDir tmp;
    std::unique_ptr<HttpServer> server;
    PCCERT_CONTEXT cert = nullptr;
    std::vector<uint8_t> content;
};

// The engine unbound for one test (an earlier test of the program may have
// bound a stand-in), and bound again as it was afterwards.
struct NoEngine {
    OvikSignMessageFn sign = Asn1oid::EngineSignMessage();
    OvikVerifyMessageFn verify = Asn1oid::EngineVerifyMessage();
    OvikAddSignerFn add = Asn1oid::EngineAddSigner();
    NoEngine() {
        Asn1oid::SetEngineSignMessage(nullptr);
        Asn1oid::SetEngineVerifyMessage(nullptr);
        Asn1oid::SetEngineAddSigner(nullptr);
    }
    ~NoEngine() {
        Asn1oid::SetEngineSignMessage(sign);
        Asn1oid::SetEngineVerifyMessage(verify);
        Asn1oid::SetEngineAddSigner(add);
    }
};

TEST_F(SignTest, FirstSignatureVerifiesWithChainListAndTime) {
    Output o;
    ASSERT_EQ(Sign(o, "261218093000"), 1);
    std::string out;
    ASSERT_EQ(Verify(o.Bytes(), false, &out), 0) << out;
    EXPECT_EQ(ReadFile(tmp.Path("out.bin")), content);
    EXPECT_EQ(o.data[o.length], 0) << "one zero byte after the message";

    // The signer's and the intermediate's certificates, not the root's.
    auto subjects = Subjects(o.Bytes());
    ASSERT_EQ(subjects.size(), 2u);
    EXPECT_NE(subjects[0].find("CN = assinante"), std::string::npos) << subjects[0];
    EXPECT_NE(subjects[1].find("CN = AC Intermedi"), std::string::npos) << subjects[1];

    std::string print = Print(o.Bytes());
    EXPECT_NE(print.find("UTCTIME:Dec 18 09:30:00 2026 GMT"), std::string::npos) << print;
    EXPECT_NE(print.find("algorithm: sha1"), std::string::npos);
    // The list fetched from the distribution point is inside.
    EXPECT_EQ(print.find("crls:\n      <ABSENT>"), std::string::npos);
    auto crls = print.substr(print.find("crls:"));
    EXPECT_NE(crls.find("lastUpdate"), std::string::npos) << crls.substr(0, 300);
    EXPECT_EQ(server->Requests().size(), 1u);
}

TEST_F(SignTest, CertificateManagerRoad) {
    // Listed after the import, signed through the library, removed: the
    // removed certificate's key is gone and nothing more is signed with it.
    std::string out;
    Sh(Quote(CertStoreTool()) + " list MY < /dev/null", &out);
    EXPECT_NE(out.find("assinante"), std::string::npos) << out;
    EXPECT_NE(out.find("com chave privada"), std::string::npos) << out;
    Output o;
    ASSERT_EQ(Sign(o), 1);
    EXPECT_EQ(Verify(o.Bytes(), false, &out), 0) << out;

    BYTE hash[20];
    DWORD cb = sizeof hash;
    ASSERT_TRUE(CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, hash, &cb));
    Sh(Quote(CertStoreTool()) + " remove MY " + Hex(std::vector<uint8_t>(hash, hash + cb)) + " --yes < /dev/null", &out);
    Sh(Quote(CertStoreTool()) + " list MY < /dev/null", &out);
    EXPECT_EQ(out.find("assinante"), std::string::npos) << out;
    Output after;
    EXPECT_EQ(Sign(after), -105);
    EXPECT_TRUE(after.Untouched());
}

TEST_F(SignTest, EmptyTimeIsNowAndOnlyTwelveDigitsAreTaken) {
    Output o;
    time_t before = time(nullptr);
    ASSERT_EQ(Sign(o, ""), 1);
    time_t after = time(nullptr);
    std::string print = Print(o.Bytes());
    size_t at = print.find("UTCTIME:");
    ASSERT_NE(at, std::string::npos);
    std::string text = print.substr(at + 8, 24);  // "Dec 18 09:30:00 2026 GMT"
    struct tm tmv {};
    ASSERT_NE(strptime(text.c_str(), "%b %d %H:%M:%S %Y", &tmv), nullptr) << text;
    time_t signedAt = timegm(&tmv);
    EXPECT_GE(signedAt, before - 1);
    EXPECT_LE(signedAt, after + 1);

    // A time text that is not exactly 12 digits signs nothing.
    for (const char* bad : {"2612180930", "26121809300", "2612180930000", "26121809300Z", "abcdefghijkl"}) {
        SCOPED_TRACE(bad);
        Output none;
        EXPECT_EQ(Sign(none, bad), -203);
        EXPECT_TRUE(none.Untouched());
    }
}

TEST_F(SignTest, DetachedAndFlags) {
    // Detached: the content stays outside.
    Output d;
    ASSERT_EQ(Sign(d, "", TRUE), 1);
    std::string out;
    EXPECT_EQ(Verify(d.Bytes(), true, &out), 0) << out;
    EXPECT_LT((size_t)d.length, 4000u);

    // chainFlags 0: the signer's certificate only.
    Output one;
    ASSERT_EQ(Sign(one, "", FALSE, 0), 1);
    auto subjects = Subjects(one.Bytes());
    ASSERT_EQ(subjects.size(), 1u);
    EXPECT_NE(subjects[0].find("assinante"), std::string::npos);

    // chainFlags 0x80: no chain check and no certificate at all.
    Output none;
    ASSERT_EQ(Sign(none, "", FALSE, CHAIN_FLAG_SKIP | CHAIN_FLAG_ALL_CERTS), 1);
    EXPECT_NE(Print(none.Bytes()).find("certificates:\n      <ABSENT>"), std::string::npos);

    // crlFlags 0: checked but not embedded; 0x80: no download at all.
    size_t requests = server->Requests().size();
    Output noEmbed;
    ASSERT_EQ(Sign(noEmbed, "", FALSE, 1, 0), 1);
    EXPECT_EQ(server->Requests().size(), requests + 1);
    EXPECT_NE(Print(noEmbed.Bytes()).find("crls:\n      <ABSENT>"), std::string::npos);
    Output skip;
    ASSERT_EQ(Sign(skip, "", FALSE, 1, CRL_FLAG_SKIP | CRL_FLAG_EMBED), 1);
    EXPECT_EQ(server->Requests().size(), requests + 1);
}

TEST_F(SignTest, UnreachableListIsToleratedUnlessFatal) {
    int port = testsupport::UnusedPort();
    Issue("semlista", {"http://127.0.0.1:" + std::to_string(port) + "/ca.crl"});
    PCCERT_CONTEXT c = Imported("semlista", tmp.Path("semlista.key"), tmp.Path("semlista.pem"));
    ASSERT_NE(c, nullptr);
    Output o;
    ASSERT_EQ(Sign(o, "", FALSE, 1, CRL_FLAG_EMBED, c), 1);
    std::string out;
    EXPECT_EQ(Verify(o.Bytes(), false, &out), 0) << out;
    EXPECT_NE(Print(o.Bytes()).find("crls:\n      <ABSENT>"), std::string::npos);

    Output fatal;
    int32_t r = Sign(fatal, "", FALSE, 1, CRL_FLAG_EMBED | CRL_FLAG_FATAL, c);
    EXPECT_LT(r, 0);
    EXPECT_TRUE(fatal.Untouched());

    // _CoSignEx goes on past the failed fetch (to the engine, unbound here)
    // and keeps the URL that failed; a certificate without a distribution
    // point gives -822 and leaves that URL as it was.
    NoEngine unbound;
    HCRYPTMSG m = CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, 0, nullptr, nullptr);
    ASSERT_TRUE(CryptMsgUpdate(m, o.data, (DWORD)o.length, TRUE));
    BYTE t[15] = {0x17, 0x0D, '2', '6', '1', '2', '1', '8', '0', '9', '3', '0', '0', '0', 'Z'};
    CRYPT_ATTR_BLOB tb{15, t};
    CRYPT_ATTRIBUTE attr{(LPSTR)szOID_RSA_signingTime, 1, &tb};
    Output co;
    EXPECT_EQ(_CoSignEx(m, c, &attr, 1, nullptr, 0, 1, CRL_FLAG_EMBED, FALSE, &co.data, &co.length),
              marsibel::result::ENGINE_NOT_BOUND);
    EXPECT_TRUE(co.Untouched());
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/ca.crl";
    EXPECT_EQ(std::string(_GetLastCrlUrl()), url);
    Issue("semcdp", {});
    PCCERT_CONTEXT nocdp = Imported("semcdp", tmp.Path("semcdp.key"), tmp.Path("semcdp.pem"));
    ASSERT_NE(nocdp, nullptr);
    EXPECT_EQ(_CoSignEx(m, nocdp, &attr, 1, nullptr, 0, 1, CRL_FLAG_EMBED, FALSE, &co.data, &co.length), -822);
    EXPECT_TRUE(co.Untouched());
    EXPECT_EQ(std::string(_GetLastCrlUrl()), url);
    CertFreeCertificateContext(nocdp);
    CryptMsgClose(m);
    CertFreeCertificateContext(c);
}

TEST_F(SignTest, RevokedAndKeyUsageRefused) {
    // A certificate listed in the list that its distribution point serves.
    Issue("revogado", {server->Url("/revoked.crl")});
    Sh(Quote(Pki("issue-cert.sh")) + " --crl " + Quote(tmp.Path("revoked.crl")) + " --revoke " +
       Quote(tmp.Path("revogado.pem")));
    Serve(R"(, "/revoked.crl": {"body_hex": ")" + Hex(ReadFile(tmp.Path("revoked.crl"))) + "\"}");
    PCCERT_CONTEXT revoked = Imported("revogado", tmp.Path("revogado.key"), tmp.Path("revogado.pem"));
    ASSERT_NE(revoked, nullptr);
    Output o;
    EXPECT_EQ(Sign(o, "", FALSE, 1, CRL_FLAG_EMBED, revoked), -302);
    EXPECT_TRUE(o.Untouched());
    CertFreeCertificateContext(revoked);

    // No digitalSignature: refused before anything else.
    PCCERT_CONTEXT nosig = Imported("SEM ASSINATURA", Pki("nosig.key"), Pki("nosig.pem"));
    ASSERT_NE(nosig, nullptr);
    size_t requests = server->Requests().size();
    Output n;
    EXPECT_EQ(Sign(n, "", FALSE, 1, CRL_FLAG_EMBED, nosig), -312);
    EXPECT_TRUE(n.Untouched());
    EXPECT_EQ(server->Requests().size(), requests);
    CertFreeCertificateContext(nosig);

    // No certificate.
    Output none;
    EXPECT_EQ(_Sign(nullptr, content.data(), (int32_t)content.size(), "", FALSE, 1, 2, FALSE, &none.data,
                    &none.length),
              -306);
    EXPECT_TRUE(none.Untouched());
}

TEST_F(SignTest, ChainOutsideTheTrustedRoots) {
    // A chain to a root that is not trusted stops the signing; the count of
    // certificates never runs past the chain that was built.
    Issue("propria", {}, "--issuer self");
    PCCERT_CONTEXT self = Imported("propria", tmp.Path("propria.key"), tmp.Path("propria.pem"));
    ASSERT_NE(self, nullptr);
    Output o;
    EXPECT_LT(Sign(o, "", FALSE, 1, CRL_FLAG_SKIP, self), 0);
    EXPECT_TRUE(o.Untouched());
    Output skip;
    EXPECT_EQ(Sign(skip, "", FALSE, CHAIN_FLAG_SKIP, CRL_FLAG_SKIP, self), 1);
    CertFreeCertificateContext(self);
}

TEST_F(SignTest, EngineRoadsWithoutTheEngine) {
    NoEngine unbound;
    BYTE t[15] = {0x17, 0x0D, '2', '6', '1', '2', '1', '8', '0', '9', '3', '0', '0', '0', 'Z'};
    CRYPT_ATTR_BLOB tb{15, t};
    CRYPT_ATTRIBUTE attr{(LPSTR)szOID_RSA_signingTime, 1, &tb};

    Output o;
    EXPECT_EQ(_SignEx(cert, content.data(), (int32_t)content.size(), FALSE, &attr, 1, nullptr, 0, 1, 0x82, FALSE,
                      &o.data, &o.length),
              marsibel::result::ENGINE_NOT_BOUND);
    EXPECT_TRUE(o.Untouched());
    // _SignEx asked the platform to keep the key's handle with the certificate.
    DWORD pcb = 0;
    ASSERT_TRUE(CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &pcb));
    std::vector<uint64_t> pbuf((pcb + 7) / 8);
    ASSERT_TRUE(CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, pbuf.data(), &pcb));
    EXPECT_EQ(reinterpret_cast<CRYPT_KEY_PROV_INFO*>(pbuf.data())->dwFlags, (DWORD)CERT_SET_KEY_PROV_HANDLE_PROP_ID);

    // Its checks alone work without the engine; a tolerated fetch failure
    // keeps the chain's result.
    PCCERT_CONTEXT chain[SIGNING_CHAIN_SLOTS] = {};
    DWORD count = 99;
    PCCRL_CONTEXT crl = nullptr;
    BOOL got = FALSE;
    EXPECT_GE(_SignExVerifyChainAndRevocation(cert, 1, 0x2, FALSE, chain, &count, &crl, &got), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(chain[0], cert);
    EXPECT_NE(chain[1], nullptr);
    EXPECT_TRUE(got);
    ASSERT_NE(crl, nullptr);
    CertFreeCRLContext(crl);
    for (int i = 1; i < SIGNING_CHAIN_SLOTS; ++i)
        if (chain[i]) CertFreeCertificateContext(chain[i]);

    server->SetScript(R"({"/ca.crl": {"status": 404}})");
    PCCERT_CONTEXT chain2[SIGNING_CHAIN_SLOTS] = {};
    crl = nullptr;
    got = TRUE;
    EXPECT_GE(_SignExVerifyChainAndRevocation(cert, 1, 0x2, FALSE, chain2, &count, &crl, &got), 0)
        << "a tolerated fetch failure keeps the result before it";
    EXPECT_FALSE(got);
    EXPECT_EQ(crl, nullptr);
    for (int i = 1; i < SIGNING_CHAIN_SLOTS; ++i)
        if (chain2[i]) CertFreeCertificateContext(chain2[i]);
    EXPECT_EQ(_SignEx(cert, content.data(), (int32_t)content.size(), FALSE, &attr, 1, nullptr, 0, 1, 0x2, FALSE,
                      &o.data, &o.length),
              marsibel::result::ENGINE_NOT_BOUND)
        << "the signing goes on to the engine step";
    Output fatal;
    EXPECT_EQ(_SignEx(cert, content.data(), (int32_t)content.size(), FALSE, &attr, 1, nullptr, 0, 1, 0x3, FALSE,
                      &fatal.data, &fatal.length),
              -110);

    // _CoSignEx: no engine, no output, the caller's message untouched.
    Output first;
    ASSERT_EQ(Sign(first), 1);
    HCRYPTMSG m = CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, 0, nullptr, nullptr);
    ASSERT_TRUE(CryptMsgUpdate(m, first.data, (DWORD)first.length, TRUE));
    Output co;
    EXPECT_EQ(_CoSignEx(m, cert, &attr, 1, nullptr, 0, 1, 0x82, FALSE, &co.data, &co.length),
              marsibel::result::ENGINE_NOT_BOUND);
    EXPECT_TRUE(co.Untouched());
    DWORD signers = 0, cb = sizeof signers;
    ASSERT_TRUE(CryptMsgGetParam(m, CMSG_SIGNER_COUNT_PARAM, 0, &signers, &cb));
    EXPECT_EQ(signers, 1u);
    CryptMsgClose(m);
}

// The engine leaves the signing parameters' list out of its message (the
// test engine signs as it does); _SignEx puts a fetched list in afterwards
// when CRL_FLAG_EMBED asks for it, attached and detached alike.
TEST_F(SignTest, SignExPutsTheFetchedListIntoTheEnginesMessage) {
    NoEngine saved;  // the bindings as they were come back at the end
    ASSERT_TRUE(_LoadAdapter((std::string(LUMIDOR_BINARY_DIR) + "/tests/engine-full").c_str()));
    BYTE t[15] = {0x17, 0x0D, '2', '6', '1', '2', '1', '8', '0', '9', '3', '0', '0', '0', 'Z'};
    CRYPT_ATTR_BLOB tb{15, t};
    CRYPT_ATTRIBUTE attr{(LPSTR)szOID_RSA_signingTime, 1, &tb};
    const auto served = ReadFile(Pki("ca.crl"));
    struct Case {
        BOOL detached;
        DWORD crlFlags;
        bool listInMessage;
    };
    for (const Case& c : {Case{FALSE, CRL_FLAG_EMBED, true}, Case{TRUE, CRL_FLAG_EMBED, true}, Case{FALSE, 0, false},
                          Case{FALSE, CRL_FLAG_SKIP | CRL_FLAG_EMBED, false}}) {
        SCOPED_TRACE("detached " + std::to_string(c.detached) + ", crlFlags " + std::to_string(c.crlFlags));
        Output o;
        ASSERT_EQ(_SignEx(cert, content.data(), (int32_t)content.size(), c.detached, &attr, 1, nullptr, 0,
                          CHAIN_FLAG_ALL_CERTS, c.crlFlags, FALSE, &o.data, &o.length),
                  1);
        HCRYPTMSG m = CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, 0, nullptr, nullptr);
        ASSERT_TRUE(CryptMsgUpdate(m, o.data, (DWORD)o.length, TRUE));
        DWORD crls = 0, cb = sizeof crls;
        ASSERT_TRUE(CryptMsgGetParam(m, CMSG_CRL_COUNT_PARAM, 0, &crls, &cb));
        EXPECT_EQ(crls, c.listInMessage ? 1u : 0u);
        if (crls == 1) {
            cb = 0;
            ASSERT_TRUE(CryptMsgGetParam(m, CMSG_CRL_PARAM, 0, nullptr, &cb));
            std::vector<uint8_t> held(cb);
            ASSERT_TRUE(CryptMsgGetParam(m, CMSG_CRL_PARAM, 0, held.data(), &cb));
            held.resize(cb);
            EXPECT_EQ(held, served) << "the list the distribution point served";
        }
        CryptMsgClose(m);
        std::string out;
        EXPECT_EQ(Verify(o.Bytes(), c.detached, &out), 0) << out;
        EXPECT_EQ(Print(o.Bytes()).find("crls:\n      <ABSENT>") == std::string::npos, c.listInMessage);
    }
}

TEST_F(SignTest, CoSignAddsASecondSignerToAnOpenSslMessage) {
    WriteText(tmp.Path("anchors.pem"), ReadText(Pki("root.pem")));
    std::string out;
    Sh("openssl cms -sign -binary -nodetach -md sha256 -in " + Quote(tmp.Path("doc.bin")) + " -signer " +
       Quote(Pki("a1.pem")) + " -inkey " + Quote(Pki("a1.key")) + " -certfile " + Quote(Pki("ca.pem")) +
       " -outform DER -out " + Quote(tmp.Path("first.p7s")));
    auto first = ReadFile(tmp.Path("first.p7s"));
    HCRYPTMSG m = CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, 0, nullptr, nullptr);
    ASSERT_TRUE(CryptMsgUpdate(m, first.data(), (DWORD)first.size(), TRUE));
    DWORD cb = 0;
    ASSERT_TRUE(CryptMsgGetParam(m, CMSG_ENCODED_SIGNER, 0, nullptr, &cb));
    std::vector<uint8_t> firstSigner(cb);
    ASSERT_TRUE(CryptMsgGetParam(m, CMSG_ENCODED_SIGNER, 0, firstSigner.data(), &cb));

    // A bad time text changes nothing.
    Output bad;
    EXPECT_EQ(_CoSign(m, cert, "26121809", 1, CRL_FLAG_EMBED, FALSE, &bad.data, &bad.length), -203);
    EXPECT_TRUE(bad.Untouched());

    Output o;
    ASSERT_EQ(_CoSign(m, cert, "261218100000", 1, CRL_FLAG_EMBED, FALSE, &o.data, &o.length), 1);
    auto two = o.Bytes();
    ASSERT_EQ(Verify(two, false, &out), 0) << out;
    EXPECT_EQ(ReadFile(tmp.Path("out.bin")), content);
    std::string print = Print(two);
    EXPECT_NE(print.find("UTCTIME:Dec 18 10:00:00 2026 GMT"), std::string::npos);
    EXPECT_NE(print.find("lastUpdate"), std::string::npos) << "the list was added";
    EXPECT_NE(std::search(two.begin(), two.end(), firstSigner.begin(), firstSigner.end()), two.end())
        << "the first signer's bytes are unchanged";
    DWORD signers = 0;
    cb = sizeof signers;
    ASSERT_TRUE(CryptMsgGetParam(m, CMSG_SIGNER_COUNT_PARAM, 0, &signers, &cb));
    EXPECT_EQ(signers, 2u) << "the caller's message holds the new signer";
    CryptMsgClose(m);
}

// A signing time that is twelve digits but no calendar time is as malformed
// as any other: nothing is signed and no attribute is made.
TEST_F(SignTest, SigningTimesThatAreNoCalendarTimeAreRefused) {
    std::vector<uint8_t> first;
    {
        Output o;
        ASSERT_EQ(Sign(o, "261218093000"), 1);
        first = o.Bytes();
    }
    HCRYPTMSG m = CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, 0, nullptr, nullptr);
    ASSERT_TRUE(CryptMsgUpdate(m, first.data(), (DWORD)first.size(), TRUE));
    for (const char* bad : {"991332256161", "261301093000", "260230093000", "270229093000", "261200093000",
                            "261218240000", "261218096000", "261218093060"}) {
        SCOPED_TRACE(bad);
        Output none;
        EXPECT_EQ(Sign(none, bad), -203);
        EXPECT_TRUE(none.Untouched());
        Output co;
        EXPECT_EQ(_CoSign(m, cert, bad, 1, 0x82, FALSE, &co.data, &co.length), -203);
        EXPECT_TRUE(co.Untouched());
        CRYPT_ATTRIBUTE attr{};
        EXPECT_EQ(_CreateSigningTimeAttr(&attr, bad), -203);
        EXPECT_EQ(attr.rgValue, nullptr);
    }
    // The last second of a leap day is a time.
    Output leap;
    EXPECT_EQ(Sign(leap, "280229235959", FALSE, 1, 0x82), 1);
    CRYPT_ATTRIBUTE attr{};
    EXPECT_EQ(_CreateSigningTimeAttr(&attr, "280229235959"), 0);
    _DestroySigningTimeAttr(attr);
    CryptMsgClose(m);
}

// A detached signature opened as a message has no content: a co-signature
// over it would sign nothing and is refused with "Sem conteúdo"; the message
// is left as it was. An attached signature of an empty document still has
// its (empty) content and is co-signed.
TEST_F(SignTest, CoSignatureOfADetachedSignatureIsRefused) {
    Output d;
    ASSERT_EQ(Sign(d, "", TRUE, 1, 0x82), 1);
    HCRYPTMSG m = CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, 0, nullptr, nullptr);
    ASSERT_TRUE(CryptMsgUpdate(m, d.data, (DWORD)d.length, TRUE));
    Output co;
    EXPECT_EQ(_CoSign(m, cert, "", 1, 0x82, FALSE, &co.data, &co.length), -309);
    EXPECT_TRUE(co.Untouched());
    CRYPT_ATTRIBUTE attr{};
    ASSERT_EQ(_CreateSigningTimeAttr(&attr, ""), 0);
    Output coEx;
    EXPECT_EQ(_CoSignEx(m, cert, &attr, 1, nullptr, 0, 1, 0x82, FALSE, &coEx.data, &coEx.length), -309);
    EXPECT_TRUE(coEx.Untouched());
    _DestroySigningTimeAttr(attr);
    DWORD signers = 0, cb = sizeof signers;
    ASSERT_TRUE(CryptMsgGetParam(m, CMSG_SIGNER_COUNT_PARAM, 0, &signers, &cb));
    EXPECT_EQ(signers, 1u);
    CryptMsgClose(m);

    Output empty;
    ASSERT_EQ(_Sign(cert, nullptr, 0, "", FALSE, 1, 0x82, FALSE, &empty.data, &empty.length), 1);
    m = CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, 0, nullptr, nullptr);
    ASSERT_TRUE(CryptMsgUpdate(m, empty.data, (DWORD)empty.length, TRUE));
    Output two;
    EXPECT_EQ(_CoSign(m, cert, "", 1, 0x82, FALSE, &two.data, &two.length), 1);
    CryptMsgClose(m);
}

}  // namespace
