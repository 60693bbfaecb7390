// The signer lists' revocation step against a local server that counts its
// requests (every download goes through it as the proxy): lists that are not
// current, authorities revoked in their issuer's list or whose list cannot be
// had, one download and one check of a list per URL within a
// build (and a fresh download in the next build), no request for a chain
// that reached no trusted root, and one deadline for all the downloads of a
// build.
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "CertificateCrl.h"
#include "Download.h"
#include "DownloadClock.h"
#include "HttpServer.h"
#include "LibraryTestSupport.h"
#include "ListBuildFetches.h"
#include "SignerFixtures.h"
#include "marsibel/ErrorTexts.h"
#include "marsibel/ResultCodes.h"
#include "marsibel/Settings.h"
#include "platform/cert.h"
#include "platform/wincrypt.h"
#include "testsupport.h"

using testsupport::Pki;
using testsupport::Quote;
using namespace libtest;

namespace {

// The test intermediate issued again by the root with the same name and key
// but its own serial number and a distribution point of ours: certificates
// of the CA chain to it when it is the one known.
void ReissueIntermediate(const std::string& cdp, const std::string& pemOut, const std::string& derOut) {
    X509* ca = testsupport::ReadCert(Pki("ca.pem")).release();
    EVP_PKEY* rootKey = testsupport::ReadKey(Pki("root.key")).release();
    ASSERT_TRUE(ca && rootKey);
    ASN1_INTEGER_set(X509_get_serialNumber(ca), 0x5EC0DE);
    int at = X509_get_ext_by_NID(ca, NID_crl_distribution_points, -1);
    if (at >= 0) X509_EXTENSION_free(X509_delete_ext(ca, at));
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, ca, ca, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_crl_distribution_points, ("URI:" + cdp).c_str());
    ASSERT_NE(ext, nullptr);
    X509_add_ext(ca, ext, -1);
    X509_EXTENSION_free(ext);
    ASSERT_GT(X509_sign(ca, rootKey, EVP_sha256()), 0);
    FILE* f = std::fopen(pemOut.c_str(), "w");
    PEM_write_X509(f, ca);
    std::fclose(f);
    unsigned char* der = nullptr;
    int n = i2d_X509(ca, &der);
    testsupport::WriteFile(derOut, std::vector<uint8_t>(der, der + n));
    OPENSSL_free(der);
    X509_free(ca);
    EVP_PKEY_free(rootKey);
}

size_t RequestsFor(const testsupport::HttpServer& server, const std::string& path) {
    size_t n = 0;
    for (const auto& line : server.Requests())
        if (line.find("\"path\": \"" + path + "\"") != std::string::npos) ++n;
    return n;
}

struct Verdict {
    int32_t crl;
    std::string status;
    int32_t chain = 0;
    std::string holder;
};

class ListRevocation : public ::testing::Test {
protected:
    void SetUp() override {
        TrustTestPki();
        ASSERT_TRUE(server.running());
        // The committed intermediate's own list, from its root.
        Serve("/root.crl", testsupport::ReadFile(IssueRootList(tmp)));
        testsupport::WriteText(tmp.Path("doc.txt"), "Contrato de prestação de serviços.\n");
    }
    // A signer of the test CA with the given distribution points (a1's key).
    std::string Signer(const std::string& name, const std::vector<std::string>& paths,
                       const std::string& extra = "") {
        std::string options = "--key " + Quote(Pki("a1.key")) + " --subject '/C=BR/O=ICP-Brasil Teste/CN=" + name + "'";
        for (const auto& p : paths) options += " --cdp " + server.Url(p);
        return IssueCert(tmp, name, options + " " + extra);
    }
    // A message signed by each signer in turn (a1's key), carrying `certfile`.
    std::vector<uint8_t> Sign(const std::vector<std::string>& signers, const std::string& certfile = Pki("ca.pem")) {
        std::string cur = tmp.Path("m0.p7"), out;
        EXPECT_EQ(testsupport::Run("openssl cms -sign -binary -nodetach -md sha256 -in " + Quote(tmp.Path("doc.txt")) +
                                       " -signer " + Quote(signers[0] + ".pem") + " -inkey " + Quote(Pki("a1.key")) +
                                       " -certfile " + Quote(certfile) + " -outform DER -out " + Quote(cur),
                                   &out),
                  0)
            << out;
        for (size_t i = 1; i < signers.size(); ++i) {
            std::string next = tmp.Path("m" + std::to_string(i) + ".p7");
            EXPECT_EQ(testsupport::Run("openssl cms -resign -binary -nodetach -md sha256 -inform DER -in " + Quote(cur) +
                                           " -signer " + Quote(signers[i] + ".pem") + " -inkey " + Quote(Pki("a1.key")) +
                                           " -outform DER -out " + Quote(next),
                                       &out),
                      0)
                << out;
            cur = next;
        }
        return testsupport::ReadFile(cur);
    }
    void Serve(const std::string& path, const std::vector<uint8_t>& der) {
        script[path] = R"({"body_hex": ")" + Hex(der) + R"("})";
        Publish();
    }
    void ServeRaw(const std::string& path, const std::string& json) {
        script[path] = json;
        Publish();
    }
    void Publish() {
        std::string s = "{";
        for (const auto& [p, v] : script) s += (s.size() > 1 ? ", \"" : "\"") + p + "\": " + v;
        server.SetScript(s + "}");
    }
    // Every signer's revocation verdict and status text, attached or detached.
    std::vector<Verdict> Build(const std::vector<uint8_t>& msg, uint32_t crlFlags, bool detached = false) {
        std::vector<Verdict> out;
        const auto content = testsupport::ReadFile(tmp.Path("doc.txt"));
        for (const libtest::ListedSigner& s : libtest::ListSigners(msg, 2, crlFlags, detached ? &content : nullptr))
            out.push_back({s.crl, s.text, s.chain, s.holder});
        return out;
    }
    testsupport::TempProfile profile;
    testsupport::TempDir tmp;
    // Every download goes through the server, which answers by path.
    testsupport::HttpServer server{"{}", true};
    DownloadsThrough proxied{server};
    std::map<std::string, std::string> script;
};

const char kNotTrusted[] = "Revogação não verificada: a cadeia do certificado não é confiável";

}  // namespace

// A list that is not current proves nothing about "not revoked": unknown
// (-810, kept with CRL_FLAG_FATAL, 0 without it) with the reason in the
// status text. A current list, and a list that lists the signer, keep their
// verdicts.
TEST_F(ListRevocation, AListThatIsNotCurrentIsNoEvidence) {
    const long day = 86400;
    const std::string ca = Pki("ca.pem"), caKey = Pki("ca.key");
    std::string revoked = Signer("REVOGADO", {"/old-listing.crl"});
    Serve("/current.crl", MakeList(ca, caKey, -3600, 7 * day, {}));
    Serve("/expired.crl", MakeList(ca, caKey, -30 * day, -10 * day, {}));
    Serve("/future.crl", MakeList(ca, caKey, day, 30 * day, {}));
    // Revoked before it signed (the revocation lies in the past), in a list
    // that has since expired: the revocation is proven all the same.
    Serve("/old-listing.crl", MakeList(ca, caKey, -30 * day, -10 * day, {revoked + ".pem"}, -40 * day));
    const struct {
        const char* path;
        uint32_t flags;
        int32_t crl;
        const char* line;  // expected in the status text, or empty
    } cases[] = {
        {"/current.crl", 0x1, 1, ""},
        {"/expired.crl", 0x1, -810, "A LCR obtida está vencida desde "},
        {"/expired.crl", 0x11, -810, "A LCR obtida está vencida desde "},
        {"/expired.crl", 0x21, -810, "A LCR obtida está vencida desde "},
        {"/expired.crl", 0x0, 0, "A LCR obtida está vencida desde "},
        {"/future.crl", 0x1, -810, "A LCR obtida tem data de emissão futura ("},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string signer = Signer("S" + std::to_string(n++), {c.path});
        auto msg = Sign({signer});
        for (bool detached : {false, true}) {
            SCOPED_TRACE(std::string(c.path) + " flags " + std::to_string(c.flags) + (detached ? " detached" : " attached"));
            auto v = Build(msg, c.flags, detached);
            ASSERT_EQ(v.size(), 1u);
            EXPECT_EQ(v[0].crl, c.crl);
            if (*c.line) EXPECT_NE(v[0].status.find(c.line), std::string::npos) << v[0].status;
            else EXPECT_EQ(v[0].status, "");
        }
    }
    // The -40 day revocation precedes the signing time.
    auto v = Build(Sign({revoked}), 0x1);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].crl, -301);

    // With the engine bound the revocation verdict is the same.
    ASSERT_EQ(_LoadAdapter(LUMIDOR_APP_DIR), 1);
    auto expired = Build(Sign({Signer("ENGINE", {"/expired.crl"})}), 0x1);
    ASSERT_EQ(expired.size(), 1u);
    EXPECT_EQ(expired[0].crl, -810);
}

// An authority revoked in its issuer's list revokes the signers below it;
// each list is requested once per build however many signers share it.
TEST_F(ListRevocation, AnIntermediateRevokedInTheRootsListIsNotValid) {
    testsupport::TempProfile bare;  // only the root is known: the chain goes through the reissued CA
    AddToSystemStore("ROOT", Pki("root.der"));
    const std::string caPem = tmp.Path("ca2.pem");
    ReissueIntermediate(server.Url("/root.crl"), caPem, tmp.Path("ca2.der"));
    Serve("/ca.crl", MakeList(caPem, Pki("ca.key"), -3600, 86400, {}));
    std::vector<std::string> signers = {Signer("UM", {"/ca.crl"}), Signer("DOIS", {"/ca.crl"}), Signer("TRES", {"/ca.crl"})};
    auto msg = Sign(signers, caPem);

    // The root's list does not list the CA: valid; then it does.
    Serve("/root.crl", MakeList(Pki("root.pem"), Pki("root.key"), -3600, 86400, {}));
    for (const auto& v : Build(msg, 0x1)) EXPECT_EQ(v.crl, 1) << v.status;
    EXPECT_EQ(RequestsFor(server, "/ca.crl"), 1u);
    EXPECT_EQ(RequestsFor(server, "/root.crl"), 1u);

    // Changed on the server between two builds: the next build fetches it
    // again and sees the revocation (before the signing time).
    Serve("/root.crl", MakeList(Pki("root.pem"), Pki("root.key"), -60, 86400, {caPem}, -7200));
    for (uint32_t flags : {0x1u, 0x41u}) {
        for (bool detached : {false, true}) {
            if (detached && flags == 0x41) continue;  // the issuer check is the attached list's
            auto verdicts = Build(msg, flags, detached);
            ASSERT_EQ(verdicts.size(), 3u);
            for (const auto& v : verdicts) {
                EXPECT_EQ(v.crl, -301) << flags << " " << detached;
                EXPECT_NE(v.status.find("Certificado da autoridade certificadora AC Intermediária de Teste revogado em "),
                          std::string::npos)
                    << v.status;
            }
        }
    }
    EXPECT_EQ(RequestsFor(server, "/root.crl"), 4u);  // one per build
    EXPECT_EQ(RequestsFor(server, "/ca.crl"), 4u);

    // With the engine bound the revocation verdict is the same.
    ASSERT_EQ(_LoadAdapter(LUMIDOR_APP_DIR), 1);
    for (bool detached : {false, true})
        for (const auto& v : Build(msg, 0x1, detached)) EXPECT_EQ(v.crl, -301) << detached;
}

// Under CRL_FLAG_FATAL an authority whose list cannot be had fails the
// signer as the signer's own list would (its fetch code, the authority named
// in the text), so that blocking the root's list no longer hides an
// intermediate that list revokes; without the flag the verdict stays and the
// text names the authority. The committed intermediate names its root's
// list at an address the test's server answers through the proxy setting.
// OpenSSL's verify -crl_check_all over the same lists beside each row.
TEST_F(ListRevocation, AnAuthorityWhoseListCannotBeHad) {
    const long day = 86400;
    const std::string ca = Pki("ca.pem"), root = Pki("root.pem");
    const auto caList = MakeList(ca, Pki("ca.key"), -3600, 7 * day, {});
    Serve("/ca.crl", caList);
    const std::string signer = Signer("ASSINANTE", {"/ca.crl"});
    const auto msg = Sign({signer});
    const auto clean = MakeList(root, Pki("root.key"), -3600, 7 * day, {});
    const auto revokesCa = MakeList(root, Pki("root.key"), -3600, 7 * day, {ca}, -2 * day);
    const std::string kAuthorityLine =
        "Revogação do certificado da autoridade certificadora AC Intermediária de Teste não verificada: "
        "a LCR emitida por AC Raiz de Teste não pôde ser obtida";
    const std::string kRevokedLine = "Certificado da autoridade certificadora AC Intermediária de Teste revogado em ";
    // A list had but refused is named as refused, with the refusal's reason.
    auto tamperedRoot = clean;
    tamperedRoot[tamperedRoot.size() - 5] ^= 0x01;  // inside the signature value
    const auto caListAtRoot = MakeList(ca, Pki("ca.key"), -3600, 7 * day, {});
    const std::string kBadSignatureLine =
        "Revogação do certificado da autoridade certificadora AC Intermediária de Teste não verificada: "
        "a LCR emitida por AC Raiz de Teste foi recusada (Inválida a CRL da assinatura)";
    const std::string kOtherIssuerLine =
        "Revogação do certificado da autoridade certificadora AC Intermediária de Teste não verificada: "
        "a LCR emitida por AC Raiz de Teste foi recusada (Erro ao obter o emissor da CRL)";
    enum class Root { Clean, RevokesCa, NotFound, NotAList, BadSignature, OtherIssuer };
    struct Case {
        const char* name;
        Root root;
        uint32_t flags;
        int32_t crl;
        const char* line;     // expected in the status text
        const char* openssl;  // in OpenSSL's answer for the lists the server gives
    } cases[] = {
        {"the root's list, the CA not on it", Root::Clean, 0x1, 1, nullptr, ": OK"},
        {"the root's list revokes the CA", Root::RevokesCa, 0x1, -301, kRevokedLine.c_str(), "certificate revoked"},
        {"the root's list blocked (404), fatal", Root::NotFound, 0x1, -110, kAuthorityLine.c_str(),
         "unable to get certificate CRL"},
        {"the root's list blocked (404)", Root::NotFound, 0x0, 1, kAuthorityLine.c_str(), "unable to get certificate CRL"},
        {"the root's list is no list, fatal", Root::NotAList, 0x1, -123, kAuthorityLine.c_str(),
         "unable to get certificate CRL"},
        {"the root's list is no list", Root::NotAList, 0x0, 1, kAuthorityLine.c_str(), "unable to get certificate CRL"},
        {"the root's list fails its signature, fatal", Root::BadSignature, 0x1, -811, kBadSignatureLine.c_str(),
         "CRL signature failure"},
        {"the root's list fails its signature", Root::BadSignature, 0x0, 1, kBadSignatureLine.c_str(),
         "CRL signature failure"},
        {"another issuer's list at the root's point, fatal", Root::OtherIssuer, 0x1, -813, kOtherIssuerLine.c_str(),
         "unable to get certificate CRL"},
        {"another issuer's list at the root's point", Root::OtherIssuer, 0x0, 1, kOtherIssuerLine.c_str(),
         "unable to get certificate CRL"},
    };
    auto pemOf = [&](const std::vector<uint8_t>& der, const std::string& name) {
        testsupport::WriteFile(tmp.Path(name + ".der"), der);
        Sh("openssl crl -inform DER -in " + Quote(tmp.Path(name + ".der")) + " -out " + Quote(tmp.Path(name + ".pem")));
        return tmp.Path(name + ".pem");
    };
    const std::string caListPem = pemOf(caList, "ca-list");
    for (bool engine : {false, true}) {
        if (engine) {
            ASSERT_EQ(_LoadAdapter(LUMIDOR_APP_DIR), 1);
        }
        for (const Case& c : cases) {
            std::string rootListPem;
            switch (c.root) {
            case Root::Clean: Serve("/root.crl", clean), rootListPem = pemOf(clean, "root-clean"); break;
            case Root::RevokesCa: Serve("/root.crl", revokesCa), rootListPem = pemOf(revokesCa, "root-revokes"); break;
            case Root::NotFound: ServeRaw("/root.crl", R"({"status": 404})"); break;
            case Root::NotAList: ServeRaw("/root.crl", R"({"body": "<html>indisponível</html>"})"); break;
            case Root::BadSignature:
                Serve("/root.crl", tamperedRoot), rootListPem = pemOf(tamperedRoot, "root-tampered");
                break;
            case Root::OtherIssuer:
                Serve("/root.crl", caListAtRoot), rootListPem = pemOf(caListAtRoot, "root-other-issuer");
                break;
            }
            for (bool detached : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + (detached ? ", detached" : ", attached") +
                             (engine ? ", engine" : ", no engine"));
                auto v = Build(msg, c.flags, detached);
                ASSERT_EQ(v.size(), 1u);
                EXPECT_EQ(v[0].crl, c.crl) << v[0].status;
                EXPECT_EQ(v[0].chain, 0) << v[0].status;
                if (c.line) EXPECT_NE(v[0].status.find(c.line), std::string::npos) << v[0].status;
                else EXPECT_EQ(v[0].status, "");
                // A kept failure also says its code's text, as the signer's own list does.
                if (c.crl < 0) {
                    EXPECT_NE(v[0].status.find(_ErrorDescription(c.crl)), std::string::npos) << v[0].status;
                }
            }
            std::string out;
            testsupport::Run("openssl verify -crl_check_all -CAfile " + Quote(root) + " -untrusted " + Quote(ca) +
                                 " -CRLfile " + Quote(caListPem) +
                                 (rootListPem.empty() ? "" : " -CRLfile " + Quote(rootListPem)) + " " +
                                 Quote(signer + ".pem") + " 2>&1",
                             &out);
            EXPECT_NE(out.find(c.openssl), std::string::npos) << c.name << ": " << out;
        }
    }
}

// Within a build a list is downloaded and checked once per URL, and a list
// that failed its signature or its dates is never taken as good for the
// next signer that names it.
TEST_F(ListRevocation, OneDownloadPerUrlAndAFailedListStaysFailed) {
    const std::string ca = Pki("ca.pem"), caKey = Pki("ca.key");
    auto good = MakeList(ca, caKey, -3600, 86400, {});
    auto tampered = good;
    tampered[tampered.size() - 5] ^= 0x01;  // inside the signature value
    Serve("/good.crl", good);
    Serve("/tampered.crl", tampered);
    Serve("/expired.crl", MakeList(ca, caKey, -10 * 86400, -86400, {}));
    const struct {
        const char* path;
        uint32_t flags;
        int32_t crl;
    } cases[] = {
        {"/good.crl", 0x1, 1},
        {"/tampered.crl", 0x1, -811},
        {"/tampered.crl", 0x0, 0},
        {"/expired.crl", 0x1, -810},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.flags));
        std::string tag = std::string(c.path + 1, 4) + std::to_string(c.flags);
        auto msg = Sign({Signer("A" + tag, {c.path}), Signer("B" + tag, {c.path}), Signer("C" + tag, {c.path})});
        const size_t before = RequestsFor(server, c.path);
        auto verdicts = Build(msg, c.flags);
        ASSERT_EQ(verdicts.size(), 3u);
        for (const auto& v : verdicts) EXPECT_EQ(v.crl, c.crl) << v.status;
        EXPECT_EQ(RequestsFor(server, c.path) - before, 1u);
    }
    // Outside a build nothing is kept: each fetch asks again.
    PCCERT_CONTEXT cert = Load(Signer("FORA", {"/good.crl"}) + ".der");
    const size_t before = RequestsFor(server, "/good.crl");
    for (int i = 0; i < 2; ++i) {
        PCCRL_CONTEXT crl = nullptr;
        EXPECT_EQ(marsibel::GetCRL(cert, &crl, nullptr), 1);
        CertFreeCRLContext(crl);
    }
    EXPECT_EQ(RequestsFor(server, "/good.crl") - before, 2u);
    CertFreeCertificateContext(cert);
}

// A chain that reached no trusted root: its distribution points are the
// file author's, and nothing is requested from them.
TEST_F(ListRevocation, NoRequestForAChainThatIsNotTrusted) {
    Serve("/self.crl", MakeList(Pki("ca.pem"), Pki("ca.key"), -3600, 86400, {}));
    std::string self = IssueCert(tmp, "self", "--issuer self --key " + Quote(Pki("nosig.key")) +
                                                  " --subject '/C=BR/O=Autor/CN=Autor do Arquivo' --cdp " +
                                                  server.Url("/self.crl"));
    std::string cur = tmp.Path("self.p7"), out;
    ASSERT_EQ(testsupport::Run("openssl cms -sign -binary -nodetach -md sha256 -in " + Quote(tmp.Path("doc.txt")) +
                                   " -signer " + Quote(self + ".pem") + " -inkey " + Quote(Pki("nosig.key")) +
                                   " -outform DER -out " + Quote(cur),
                               &out),
              0)
        << out;
    auto msg = testsupport::ReadFile(cur);
    for (uint32_t flags : {0x0u, 0x1u, 0x41u}) {
        for (bool detached : {false, true}) {
            auto v = Build(msg, flags, detached);
            ASSERT_EQ(v.size(), 1u);
            EXPECT_EQ(v[0].crl, 0);
            EXPECT_NE(v[0].status.find(kNotTrusted), std::string::npos) << v[0].status;
        }
    }
    EXPECT_EQ(RequestsFor(server, "/self.crl"), 0u);
}

// Five signers whose points trickle: the build's one deadline ends the
// first download and no other is started (the test clock stands for 60 s).
TEST_F(ListRevocation, TricklingPointsShareOneDeadline) {
    std::vector<std::string> signers;
    for (int i = 0; i < 5; ++i) {
        const std::string path = "/slow" + std::to_string(i) + ".crl";
        ServeRaw(path, R"({"body": "0123456789012345678901234567890", "trickle": {"chunk": 1, "interval": 0.1}})");
        signers.push_back(Signer("LENTO" + std::to_string(i), {path}));
    }
    auto msg = Sign(signers);
    FastClock clock;
    auto verdicts = Build(msg, 0x1);
    ASSERT_EQ(verdicts.size(), 5u);
    for (const auto& v : verdicts) EXPECT_EQ(v.crl, marsibel::result::CRL_HTTP_TIMEOUT) << v.status;
    EXPECT_EQ(clock.Polls(), static_cast<size_t>(marsibel::kDownloadMaxPolls));
    size_t requests = 0;
    for (int i = 0; i < 5; ++i) requests += RequestsFor(server, "/slow" + std::to_string(i) + ".crl");
    EXPECT_EQ(requests, 1u);
}

// The deadline itself, on the download clock: only the time spent in
// downloads counts, all of them together.
TEST(ListBuildFetches, DeadlineCountsTheTimeOfEveryDownload) {
    FastClock clock(0);
    marsibel::FetchDeadline deadline;
    EXPECT_FALSE(deadline.Passed());
    EXPECT_EQ(deadline.PollsLeft(), marsibel::kDownloadMaxPolls);
    marsibel::NetSleep(std::chrono::milliseconds(600000));  // outside any download
    EXPECT_EQ(deadline.PollsLeft(), marsibel::kDownloadMaxPolls);
    {
        marsibel::FetchDeadline::Spending one(deadline);
        marsibel::NetSleep(std::chrono::milliseconds(30000));
        marsibel::FetchDeadline::Spending inner(deadline);  // counted once
        marsibel::NetSleep(std::chrono::milliseconds(9000));
        EXPECT_EQ(deadline.PollsLeft(), 42);  // 21 s left, while it runs
    }
    {
        marsibel::FetchDeadline::Spending two(deadline);
        marsibel::NetSleep(std::chrono::milliseconds(20000));
    }
    EXPECT_EQ(deadline.PollsLeft(), 2);
    {
        marsibel::FetchDeadline::Spending three(deadline);
        marsibel::NetSleep(std::chrono::milliseconds(1000));
    }
    EXPECT_TRUE(deadline.Passed());
    EXPECT_EQ(deadline.PollsLeft(), 0);
    // A scope inside a build keeps the outer build's fetches and deadline.
    marsibel::ListBuildFetchesScope outer;
    {
        marsibel::ListBuildFetchesScope inner;
        EXPECT_EQ(&inner.Fetches(), &outer.Fetches());
        EXPECT_EQ(marsibel::ListBuildFetches::Current(), &outer.Fetches());
    }
    EXPECT_EQ(marsibel::ListBuildFetches::Current(), &outer.Fetches());
}

namespace {

const char kNotRetrieved[] = "Não foi possível obter o certificado do emissor no endereço publicado no certificado";

// Signers whose chains are completed from the location where their
// certificates publish the intermediate (caIssuers): only the root is
// trusted, and the files carry the leaves (and the root) alone.
class ListIssuerFetch : public ListRevocation {
protected:
    void SetUp() override {
        AddToSystemStore("ROOT", Pki("root.der"));
        ASSERT_TRUE(server.running());
        testsupport::WriteText(tmp.Path("doc.txt"), "Contrato de prestação de serviços.\n");
    }
    // A signer of the intermediate that publishes it at `path`, whose
    // intermediate trickles from there (a byte every 0.1 s: minutes).
    std::string Fetching(const std::string& name, const std::string& path, const std::string& serial) {
        ServeRaw(path, R"({"body_file": ")" + Pki("ca.der") + R"(", "trickle": {"chunk": 1, "interval": 0.1}})");
        return Signer(name, {}, "--serial " + serial + " --ext " +
                                    Quote("authorityInfoAccess = caIssuers;URI:" + server.Url(path)));
    }
    // A signer issued by the root itself (a chain the stores complete) with
    // the distribution point `cdp`.
    std::string FromRoot(const std::string& name, const std::string& cdp, const std::string& serial) {
        return Signer(name, {cdp}, "--issuer root --serial " + serial);
    }
};

}  // namespace

// Signers whose published intermediates trickle: the first fetch takes the
// time the build has left and no other starts, where each used to wait its
// own 10 s (here a build of 1.5 s, which the list's own build keeps).
TEST_F(ListIssuerFetch, TricklingIssuerLocationsShareTheBuildsDeadline) {
    std::vector<std::string> signers;
    for (int i = 0; i < 4; ++i)
        signers.push_back(Fetching("BUSCA" + std::to_string(i), "/slow-ca" + std::to_string(i) + ".der",
                                   "0A0" + std::to_string(i)));
    auto msg = Sign(signers, Pki("root.pem"));
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<Verdict> verdicts;
    {
        marsibel::ListBuildFetchesScope build(1500);
        verdicts = Build(msg, 0x1);
    }
    const auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_EQ(verdicts.size(), 4u);
    for (const auto& v : verdicts) {
        EXPECT_EQ(v.chain, -310) << v.status;
        EXPECT_NE(v.status.find(kNotRetrieved), std::string::npos) << v.status;
        EXPECT_NE(v.status.find(kNotTrusted), std::string::npos) << v.status;
    }
    size_t requests = 0;
    for (int i = 0; i < 4; ++i) requests += RequestsFor(server, "/slow-ca" + std::to_string(i) + ".der");
    EXPECT_EQ(requests, 1u);
    EXPECT_LT(took, std::chrono::seconds(8));
}

// One deadline for both kinds of download: a revocation list that trickles
// through the build's 60 s (on the test clock) leaves no time for a later
// signer's issuer; an issuer that trickles through the build's time leaves
// none for a later signer's list. Either way nothing is requested once the
// deadline has passed.
TEST_F(ListIssuerFetch, RevocationListsAndIssuersShareOneDeadline) {
    ServeRaw("/slow.crl", R"({"body": "0123456789012345678901234567890", "trickle": {"chunk": 1, "interval": 0.1}})");
    Serve("/quick.crl", MakeList(Pki("root.pem"), Pki("root.key"), -3600, 86400, {}));
    {
        SCOPED_TRACE("the list first");
        // The shorter serial number sorts the root's signer first.
        auto msg = Sign({Fetching("DEPOIS", "/late-ca.der", "0B0B0B0B0B0B0B0B0B0B0B0B"),
                         FromRoot("ANTES", "/slow.crl", "0B")},
                        Pki("root.pem"));
        FastClock clock;
        auto verdicts = Build(msg, 0x1);
        ASSERT_EQ(verdicts.size(), 2u);
        EXPECT_EQ(verdicts[0].holder, "ANTES");
        EXPECT_EQ(verdicts[0].chain, 0) << verdicts[0].status;
        EXPECT_EQ(verdicts[0].crl, marsibel::result::CRL_HTTP_TIMEOUT) << verdicts[0].status;
        EXPECT_EQ(verdicts[1].chain, -310) << verdicts[1].status;
        EXPECT_NE(verdicts[1].status.find(kNotRetrieved), std::string::npos) << verdicts[1].status;
        EXPECT_EQ(RequestsFor(server, "/slow.crl"), 1u);
        EXPECT_EQ(RequestsFor(server, "/late-ca.der"), 0u);
    }
    {
        SCOPED_TRACE("the issuer first");
        auto msg = Sign({Fetching("PRIMEIRO", "/early-ca.der", "0C"),
                         FromRoot("SEGUNDO", "/quick.crl", "0C0C0C0C0C0C0C0C0C0C0C0C0C0C0C0C")},
                        Pki("root.pem"));
        std::vector<Verdict> verdicts;
        {
            marsibel::ListBuildFetchesScope build(1500);
            verdicts = Build(msg, 0x1);
        }
        ASSERT_EQ(verdicts.size(), 2u);
        EXPECT_EQ(verdicts[0].holder, "PRIMEIRO");
        EXPECT_EQ(verdicts[0].chain, -310) << verdicts[0].status;
        EXPECT_EQ(verdicts[1].chain, 0) << verdicts[1].status;
        EXPECT_EQ(verdicts[1].crl, marsibel::result::CRL_HTTP_TIMEOUT) << verdicts[1].status;
        EXPECT_EQ(RequestsFor(server, "/early-ca.der"), 1u);
        EXPECT_EQ(RequestsFor(server, "/quick.crl"), 0u);
    }
}
