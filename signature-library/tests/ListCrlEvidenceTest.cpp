// The signer lists' revocation step with lists that prove nothing about the
// signer, each served by a local server beside OpenSSL's (`verify
// -crl_check`) and Bouncy Castle's (PKIX) answer for the same list: another
// distribution point's list, a list with an unknown critical extension on an
// entry, a list whose signature or issuer fails. None of them is evidence;
// each is said in the status text, with and without CRL_FLAG_FATAL, attached
// and detached, with the engine bound and without.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "CrlFixtures.h"
#include "HttpServer.h"
#include "LibraryTestSupport.h"
#include "marsibel/ErrorTexts.h"
#include "marsibel/Settings.h"
#include "testsupport.h"

using testsupport::Pki;
using testsupport::Quote;
using namespace libtest;

namespace {

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

constexpr const char* kBadSignature = "Inválida a CRL da assinatura";
constexpr const char* kBadIssuer = "Erro ao obter o emissor da CRL";
constexpr const char* kOtherScope =
    "A LCR obtida é de outro ponto de distribuição e não abrange o certificado; a revogação não pôde ser verificada";
constexpr const char* kUnknownCritical =
    "A LCR obtida tem uma extensão crítica desconhecida e não pode ser usada; a revogação não pôde ser verificada";

struct Verdict {
    int32_t signature = 0, crl = 0;
    std::string status;
};

class ListCrlEvidence : public ::testing::Test {
protected:
    void SetUp() override {
        TrustTestPki();
        ASSERT_TRUE(server.running());
        // The committed intermediate's own list, from its root.
        Serve("/root.crl", testsupport::ReadFile(IssueRootList(tmp)));
        testsupport::WriteText(tmp.Path("doc.txt"), "Contrato de prestação de serviços.\n");
    }
    // A signer of the test CA (a1's key) whose distribution points are the
    // server's paths.
    std::string Signer(const std::string& name, const std::vector<std::string>& paths) {
        std::string options = "--key " + Quote(Pki("a1.key")) + " --subject '/C=BR/O=ICP-Brasil Teste/CN=" + name + "'";
        for (const auto& p : paths) options += " --cdp " + server.Url(p);
        return IssueCert(tmp, name, options);
    }
    std::vector<uint8_t> Sign(const std::string& signer) {
        const std::string out = tmp.Path(signer.substr(signer.rfind('/') + 1) + ".p7");
        Sh("openssl cms -sign -binary -nodetach -md sha256 -in " + Quote(tmp.Path("doc.txt")) + " -signer " +
           Quote(signer + ".pem") + " -inkey " + Quote(Pki("a1.key")) + " -certfile " + Quote(Pki("ca.pem")) +
           " -outform DER -out " + Quote(out));
        return testsupport::ReadFile(out);
    }
    // Serves the list at `path` (also written beside the test's files for
    // the independent tools).
    std::string Serve(const std::string& path, const std::vector<uint8_t>& der) {
        const std::string file = tmp.Path(path.substr(1));
        EXPECT_TRUE(testsupport::WriteCrl(der, file)) << path;
        script += std::string(script.empty() ? "" : ", ") + "\"" + path + "\": {\"body_file\": \"" + file + "\"}";
        server.SetScript("{" + script + "}");
        return file;
    }
    Verdict Build(const std::vector<uint8_t>& msg, uint32_t crlFlags, bool detached) {
        const auto content = testsupport::ReadFile(tmp.Path("doc.txt"));
        const libtest::ListedSigner s = libtest::ListOneSigner(msg, 2, crlFlags, detached ? &content : nullptr);
        return {s.signature, s.crl, s.text};
    }
    testsupport::TempProfile profile;
    testsupport::TempDir tmp;
    // Every download goes through the server, which answers by path.
    testsupport::HttpServer server{"{}", true};
    DownloadsThrough proxied{server};
    std::string script;
};

}  // namespace

TEST_F(ListCrlEvidence, AListThatDoesNotCoverTheSignerOrFailsItsChecksIsNoEvidenceAndIsSaid) {
    const std::string ca = Pki("ca.pem"), caKey = Pki("ca.key");
    auto list = [&](std::vector<testsupport::CrlExtension> ext, std::vector<testsupport::CrlEntryPlan> entries = {},
                    const std::string& issuer = "ca") {
        testsupport::CrlPlan plan;
        plan.issuerPem = Pki(issuer + ".pem");
        plan.keyPem = Pki(issuer + ".key");
        plan.extensions = std::move(ext);
        plan.entries = std::move(entries);
        return testsupport::MakeCrl(plan);
    };
    const auto idp = [&](const std::string& path) {
        return testsupport::CrlExtension{"2.5.29.28", true, testsupport::IdpNamingUri(server.Url(path))};
    };
    const testsupport::CrlExtension unknownCritical{"1.2.3.4", true, {0x05, 0x00}};
    auto tampered = list({});
    tampered[tampered.size() - 5] ^= 0x01;  // inside the signature value

    struct Row {
        const char* what;
        std::vector<std::string> points;  // the signer's distribution points
        std::vector<uint8_t> der;         // the list served at the first point (empty: served by a row above)
        int32_t fatal;                    // the verdict with CRL_FLAG_FATAL (0 without it, or 1)
        std::vector<const char*> lines;   // in the status text, with and without the flag
        bool openssl, bouncy;             // the independent tools' verdicts with the list
    } rows[] = {
        {"a list of the signer's own point", {"/own.crl"}, list({idp("/own.crl")}), 1, {}, true, true},
        {"another point's list", {"/scoped.crl"}, list({idp("/elsewhere.crl")}), -811, {kOtherScope}, false, false},
        // A list of its own point is found past the other point's list
        // (the tools judge the signer's own list).
        {"another point's list, then the signer's", {"/scoped.crl", "/own.crl"}, {}, 1, {}, true, true},
        // Bouncy Castle reads only the entry of the certificate asked about;
        // RFC 5280 5.3 and OpenSSL refuse the list whatever entry it is.
        {"an unknown critical extension on another entry", {"/critical-entry.crl"},
         list({}, {{Pki("revoked.pem"), -3600, {unknownCritical}}}), -811, {kUnknownCritical}, false, true},
        {"a list whose signature fails", {"/tampered.crl"}, tampered, -811, {kBadSignature}, false, false},
        // The refused list is said although the verdict is the next point's
        // (HTTP 404, -110; the tools judge the refused list).
        {"a list whose signature fails, then no list", {"/tampered.crl", "/missing.crl"}, {}, -110, {kBadSignature},
         false, false},
        {"the root's list at the intermediate's point", {"/root.crl"}, list({}, {}, "root"), -813, {kBadIssuer},
         false, false},
    };
    std::vector<testsupport::BcPkixCase> pkix;
    std::vector<std::string> signers;
    int n = 0;
    for (const Row& r : rows) {
        // The list the tools judge: the one served by this row, else the
        // first of its points that a row above serves and that gives the
        // verdict or the line.
        const std::string judged = r.fatal == 1 ? r.points.back() : r.points.front();
        const std::string file = r.der.empty() ? tmp.Path(judged.substr(1)) : Serve(r.points.front(), r.der);
        signers.push_back(Signer("SIGNATARIO" + std::to_string(n++), r.points));
        pkix.push_back({signers.back() + ".pem", {Pki("ca.pem")}, Pki("root.pem"), {file, Pki("root.crl")}});
    }
    const std::vector<testsupport::BcPkixResult> bouncy = testsupport::BouncyCastlePkix(pkix);
    ASSERT_EQ(bouncy.size(), std::size(rows));

    std::vector<std::vector<uint8_t>> messages;
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE(r.what);
        std::string log;
        const bool openssl = testsupport::Run("openssl verify -crl_check -CAfile " + Quote(Pki("root.pem")) +
                                                  " -untrusted " + Quote(ca) + " -CRLfile " + Quote(pkix[i].crls[0] + ".pem") +
                                                  " " + Quote(signers[i] + ".pem") + " 2>&1",
                                              &log) == 0;
        EXPECT_EQ(openssl, r.openssl) << log;
        EXPECT_EQ(bouncy[i].valid, r.bouncy) << bouncy[i].reason;
        messages.push_back(Sign(signers[i]));
    }
    for (bool engine : {false, true}) {
        if (engine) {
            ASSERT_EQ(_LoadAdapter(LUMIDOR_APP_DIR), 1);
        }
        for (size_t i = 0; i < std::size(rows); ++i) {
            const Row& r = rows[i];
            for (bool detached : {false, true}) {
                for (uint32_t flags : {0x1u, 0x0u}) {
                    SCOPED_TRACE(std::string(r.what) + (detached ? ", detached" : ", attached") +
                                 (engine ? ", engine" : "") + ", flags " + std::to_string(flags));
                    const Verdict v = Build(messages[i], flags, detached);
                    EXPECT_GE(v.signature, 0) << v.status;
                    EXPECT_EQ(v.crl, flags ? r.fatal : r.fatal == 1 ? 1 : 0) << v.status;
                    for (const char* line : r.lines) EXPECT_EQ(Count(v.status, line), 1u) << v.status;
                    if (flags && r.fatal < 0) {
                        EXPECT_EQ(Count(v.status, _ErrorDescription(r.fatal)), 1u) << v.status;
                    }
                    if (r.lines.empty()) {
                        EXPECT_EQ(v.status, "");
                    }
                }
            }
        }
    }
}
