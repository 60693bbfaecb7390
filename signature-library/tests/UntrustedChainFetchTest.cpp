// No export asks anything of the distribution points of a certificate whose
// chain reached no trusted root (a self-signed certificate, or one whose
// issuer is not known): the local server counts every request, and each
// export says in its own way that the revocation was not checked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "CertificateCrl.h"
#include "HttpServer.h"
#include "LibraryTestSupport.h"
#include "marsibel/Chain.h"
#include "marsibel/Lists.h"
#include "marsibel/Revocation.h"
#include "marsibel/Signing.h"
#include "platform/cert.h"
#include "platform/message.h"
#include "platform/store.h"
#include "testsupport.h"

using namespace marsibel;
using testsupport::Pki;
using testsupport::Quote;
using namespace libtest;

namespace {

std::string TextOf(char* t) {
    std::string s = t ? t : "";
    std::free(t);
    return s;
}

class UntrustedChainFetch : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.running());
        server.SetScript(R"({"*": {"body_file": ")" + Pki("ca.crl") + R"("}})");
        testsupport::WriteText(tmp.Path("data.txt"), "conteúdo assinado\n");
    }
    // A certificate with a1's key and a distribution point of the server.
    std::string Issue(const std::string& name, const std::string& options) {
        return IssueCert(tmp, name,
                         "--key " + Quote(Pki("a1.key")) + " --cdp " + server.Url("/" + name + ".crl") + " " + options);
    }
    // An attached message signed by `name` (a1's key), carrying only its
    // certificate.
    HCRYPTMSG SignedBy(const std::string& name) {
        std::string out;
        EXPECT_EQ(testsupport::Run("cd " + Quote(tmp.dir()) + " && openssl cms -sign -nodetach -binary -md sha256 -in data.txt" +
                                       " -signer " + Quote(tmp.Path(name + ".pem")) + " -inkey " + Quote(Pki("a1.key")) +
                                       " -outform DER -out " + name + ".p7",
                                   &out),
                  0)
            << out;
        auto der = testsupport::ReadFile(tmp.Path(name + ".p7"));
        HCRYPTMSG m = CryptMsgOpenToDecode(DEFAULT_ENCODING, 0, 0, 0, nullptr, nullptr);
        EXPECT_TRUE(CryptMsgUpdate(m, der.data(), static_cast<DWORD>(der.size()), TRUE));
        return m;
    }
    testsupport::TempProfile profile;
    testsupport::TempDir tmp;
    testsupport::HttpServer server;
};

}  // namespace

// A self-signed certificate (an untrusted root), one whose issuer is not in
// the stores (a partial chain) and one issued by an end entity under the
// trusted root (no CA), through every export that checks
// revocation: no request, the revocation verdict 0 ("not checked") where the
// export has no failed verdict before it, and the status line.
TEST_F(UntrustedChainFetch, NoExportAsksTheDistributionPointsOfAnUntrustedChain) {
    AddToSystemStore("CA", Pki("ca.der"));  // the intermediate, but not its root: a partial chain
    struct Case {
        const char* name;
        const char* options;  // null: issued by a1, an end entity, under the trusted root
        int32_t chain;        // VerifyChainEx's verdict
    } cases[] = {{"autoassinado", "--issuer self", -311}, {"sem-raiz", "", -310}, {"emitido-por-a1", nullptr, -312}};
    const uint32_t retries = 0x030100;  // three attempts, 10 s apart
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.options) {
            // The holder of any end-entity certificate under a trusted root
            // can issue one with its own key and the distribution point of
            // its choice: a chain to the root, through a certificate that
            // is no CA.
            TrustTestPki();
            AddToSystemStore("CA", Pki("a1.der"));
            std::string out;
            testsupport::WriteText(tmp.Path("a1-issued.cnf"),
                                   "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,nonRepudiation\n"
                                   "crlDistributionPoints=URI:" + server.Url("/emitido-por-a1.crl") + "\n");
            ASSERT_EQ(testsupport::Run("cd " + Quote(tmp.dir()) + " && openssl req -new -key " + Quote(Pki("a1.key")) +
                                           " -subj '/C=BR/O=ICP-Brasil Teste/CN=emitido-por-a1' -out a1-issued.csr" +
                                           " && openssl x509 -req -in a1-issued.csr -CA " + Quote(Pki("a1.pem")) +
                                           " -CAkey " + Quote(Pki("a1.key")) + " -set_serial 0x7E57 -days 365" +
                                           " -sha256 -extfile a1-issued.cnf -out emitido-por-a1.pem" +
                                           " && openssl x509 -in emitido-por-a1.pem -outform DER -out emitido-por-a1.der" +
                                           " 2>&1",
                                       &out),
                      0)
                << out;
        }
        PCCERT_CONTEXT cert = Load(c.options ? Issue(c.name, c.options) + ".der" : tmp.Path("emitido-por-a1.der"));
        ASSERT_NE(cert, nullptr);
        HCRYPTMSG msg = SignedBy(c.name);
        FastClock clock;

        char* text = nullptr;
        EXPECT_EQ(_VerifyAttachedSignatureEx(msg, cert, 0, 0, &text), c.chain) << "a failed chain stays the result";
        EXPECT_NE(TextOf(text).find(kUntrustedChainText), std::string::npos);
        text = nullptr;
        EXPECT_EQ(_VerifyAttachedSignatureEx(msg, cert, CHAIN_FLAG_SKIP, 0, &text), 0);
        EXPECT_EQ(TextOf(text), kUntrustedChainText);
        text = nullptr;
        CertListItem record{};
        EXPECT_EQ(_VerifyAttachedSignature(msg, c.name, record, CHAIN_FLAG_SKIP, CRL_FLAG_FATAL, &text), 0);
        EXPECT_EQ(TextOf(text), kUntrustedChainText);
        EXPECT_EQ(_VerifyAttachedSignatureByIndex(msg, CHAIN_FLAG_SKIP, 0, FALSE, 0), 0);
        EXPECT_EQ(_VerifyAttachedSignatureByIndex(msg, CHAIN_FLAG_SKIP, retries, FALSE, 0), 0);
        EXPECT_TRUE(clock.LongWaits().empty()) << "the retries waited for nothing";

        CertListItem* info = nullptr;
        _BuildCertInfo(cert, 0, retries, 0, &info);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->iChainStatus, c.chain);
        EXPECT_EQ(info->iCrlStatus, 0);
        EXPECT_NE(std::string(info->aszStatusText).find(kUntrustedChainText), std::string::npos) << info->aszStatusText;
        _FreeCertInfo(info);

        HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
        ASSERT_TRUE(CertAddCertificateContextToStore(store, cert, CERT_STORE_ADD_ALWAYS, nullptr));
        CertListItem* list = nullptr;
        int32_t count = 0;
        EXPECT_EQ(_BuildCertsList(store, 0, CHAIN_FLAG_SKIP, CRL_FLAG_FATAL, 0, &list, &count), 0);
        ASSERT_EQ(count, 1);
        EXPECT_EQ(list[0].iCrlStatus, 0);
        EXPECT_EQ(std::string(list[0].aszStatusText), kUntrustedChainText);
        _FreeCertsList(list, count);
        CertCloseStore(store, 0);

        // Signing with the chain check skipped: the signature is made without
        // a list, or refused when a list is required.
        PCCERT_CONTEXT withKey = testsupport::CertificateWithKey(tmp.Path(std::string(c.name) + ".der"), Pki("a1.key"),
                                                                 std::string("chave-") + c.name);
        ASSERT_NE(withKey, nullptr);
        const std::string content = "documento";
        Output signedMsg, refused;
        EXPECT_EQ(_Sign(withKey, reinterpret_cast<const BYTE*>(content.data()), (int32_t)content.size(), "", FALSE,
                        CHAIN_FLAG_SKIP, CRL_FLAG_EMBED, FALSE, &signedMsg.data, &signedMsg.length),
                  1);
        EXPECT_EQ(_Sign(withKey, reinterpret_cast<const BYTE*>(content.data()), (int32_t)content.size(), "", FALSE,
                        CHAIN_FLAG_SKIP, CRL_FLAG_FATAL, FALSE, &refused.data, &refused.length),
                  -813);
        CertFreeCertificateContext(withKey);

        EXPECT_TRUE(server.Requests().empty()) << server.Requests().size() << " requests, the first: "
                                               << (server.Requests().empty() ? "" : server.Requests()[0]);
        CryptMsgClose(msg);
        CertFreeCertificateContext(cert);
    }
    // The server counts: a certificate of the trusted chain is checked there.
    TrustTestPki();
    PCCERT_CONTEXT trusted = Load(Issue("confiavel", "") + ".der");
    HCRYPTMSG msg = SignedBy("confiavel");
    char* text = nullptr;
    _VerifyAttachedSignatureEx(msg, trusted, 0, 0, &text);
    EXPECT_EQ(TextOf(text).find(kUntrustedChainText), std::string::npos);
    EXPECT_EQ(server.Requests().size(), 1u);
    CryptMsgClose(msg);
    CertFreeCertificateContext(trusted);
}
