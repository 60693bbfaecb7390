// Chains that complete themselves from the issuer locations their
// certificates publish (caIssuers), against the local server, which counts
// the requests: the forms a location may hold, the caches of the process and
// of the disk, and every answer that must be refused.
#include "platform/certstore.h"
#include "platform/chain.h"
#include "platform/winbase.h"

#include "HttpServer.h"
#include "TimedChild.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

using testsupport::HttpServer;
using testsupport::Pki;
using testsupport::Quote;

namespace {

const char* const kCaSubject = "/C=BR/O=ICP-Brasil Teste/OU=AC Raiz de Teste/CN=AC Intermediária de Teste";

struct Built {
    BOOL ok = FALSE;
    DWORD error = 0;
    DWORD info = 0;
    size_t elements = 0;
};

Built BuildChain(const std::string& derPath) {
    Built b;
    auto der = testsupport::ReadFile(derPath);
    PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    EXPECT_NE(cert, nullptr) << derPath;
    if (!cert) return b;
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    b.ok = CertGetCertificateChain(nullptr, cert, nullptr, nullptr, &para, 0, nullptr, &chain);
    if (b.ok) {
        b.error = chain->TrustStatus.dwErrorStatus;
        b.info = chain->TrustStatus.dwInfoStatus;
        b.elements = chain->rgpChain[0]->cElement;
        CertFreeCertificateChain(chain);
    }
    CertFreeCertificateContext(cert);
    return b;
}

// Requests the server received for `path`.
size_t RequestsFor(const HttpServer& server, const std::string& path) {
    size_t n = 0;
    for (const std::string& line : server.Requests())
        if (line.find("\"path\": \"" + path + "\"") != std::string::npos) ++n;
    return n;
}

class IssuerFetch : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.running());
        ASSERT_TRUE(testsupport::AddCertificateToSystemStore("ROOT", Pki("root.der")));
        // The intermediate in each form a location may hold.
        Openssl("x509 -in " + Quote(Pki("ca.pem")) + " -outform PEM -out " + Quote(tmp.Path("ca.pem")));
        Openssl("crl2pkcs7 -nocrl -certfile " + Quote(Pki("root.pem")) + " -certfile " + Quote(Pki("ca.pem")) +
                " -outform DER -out " + Quote(tmp.Path("ca.p7b")));
        Openssl("crl2pkcs7 -nocrl -certfile " + Quote(Pki("ca.pem")) + " -outform PEM -out " +
                Quote(tmp.Path("ca-pem.p7c")));
        // What must not stand as the issuer: a bundle of others, the same name
        // with another key, the same name and key but no CA.
        Openssl("crl2pkcs7 -nocrl -certfile " + Quote(Pki("root.pem")) + " -certfile " + Quote(Pki("a1.pem")) +
                " -outform DER -out " + Quote(tmp.Path("wrong.p7b")));
        Issue("otherkey", std::string("--ca --issuer root --key ") + Quote(Pki("company.key")) + " --subject " +
                              Quote(kCaSubject));
        Issue("nonca", std::string("--issuer root --key ") + Quote(Pki("ca.key")) + " --subject " + Quote(kCaSubject));
        // More than 1 MiB: the intermediate's PEM followed by text a PEM reader skips.
        std::string big = testsupport::ReadText(tmp.Path("ca.pem"));
        big += std::string(2 * 1024 * 1024, '\n');
        testsupport::WriteText(tmp.Path("big.pem"), big);
        const std::string d = tmp.dir();
        server.SetScript(R"({
            "/ca.der": {"body_file": ")" + Pki("ca.der") + R"("},
            "/ca.pem": {"body_file": ")" + d + R"(/ca.pem"},
            "/ca.p7b": {"body_file": ")" + d + R"(/ca.p7b"},
            "/ca-pem.p7c": {"body_file": ")" + d + R"(/ca-pem.p7c"},
            "/second.der": {"body_file": ")" + Pki("ca.der") + R"("},
            "/disk.der": {"body_file": ")" + Pki("ca.der") + R"("},
            "/moved": {"status": 302, "headers": {"Location": "/ca.der"}},
            "/wrong.p7b": {"body_file": ")" + d + R"(/wrong.p7b"},
            "/otherkey.der": {"body_file": ")" + d + R"(/otherkey.der"},
            "/nonca.der": {"body_file": ")" + d + R"(/nonca.der"},
            "/big.pem": {"body_file": ")" + d + R"(/big.pem"},
            "/root.der": {"body_file": ")" + Pki("root.der") + R"("},
            "/elsewhere": {"status": 302, "headers": {"Location": ")" + other.Url("/ca.der") + R"("}},
            "/budget.der": {"body_file": ")" + Pki("ca.der") + R"("},
            "/trickle.der": {"body_file": ")" + Pki("ca.der") + R"(", "trickle": {"chunk": 1, "interval": 0.05}}
        })");
        other.SetScript(R"({"/ca.der": {"body_file": ")" + Pki("ca.der") + R"("}})");
    }
    void Openssl(const std::string& args) {
        std::string out;
        ASSERT_EQ(testsupport::Run("openssl " + args, &out), 0) << out;
    }
    // A certificate NAME (issued by the intermediate unless `options` says
    // otherwise) whose issuer is published at `url`; its DER file.
    std::string Leaf(const std::string& name, const std::string& url, const std::string& options = "") {
        return Issue(name, "--key " + Quote(Pki("company.key")) + " --ext " +
                               Quote("authorityInfoAccess = caIssuers;URI:" + url) + " " + options);
    }
    std::string Issue(const std::string& name, const std::string& options) {
        std::string out;
        int rc = testsupport::Run(Quote(Pki("issue-cert.sh")) + " " + Quote(tmp.dir()) + " " + name + " " + options, &out);
        EXPECT_EQ(rc, 0) << out;
        return tmp.Path(name + ".der");
    }
    testsupport::TempProfile profile;
    testsupport::TempDir tmp;
    HttpServer server;
    HttpServer other;
};

}  // namespace

// A leaf that carries only itself reaches the root through the intermediate
// its location publishes, in each form, with one request; a second chain of
// the process asks nothing more.
TEST_F(IssuerFetch, EachFormCompletesTheChainWithOneRequest) {
    for (const char* path : {"/ca.der", "/ca.pem", "/ca.p7b", "/ca-pem.p7c", "/moved"}) {
        const std::string leaf = Leaf(std::string("leaf") + (path + 1), server.Url(path));
        Built b = BuildChain(leaf);
        ASSERT_TRUE(b.ok) << path;
        EXPECT_EQ(b.error, 0u) << path;
        EXPECT_EQ(ChainTrustStatusToCode(b.error), 1) << path;
        EXPECT_EQ(b.elements, 3u) << path;
        EXPECT_EQ(b.info & CERT_TRUST_ISSUER_NOT_RETRIEVED, 0u) << path;
        EXPECT_EQ(RequestsFor(server, path), 1u) << path;
        b = BuildChain(leaf);
        EXPECT_EQ(b.error, 0u) << path;
        EXPECT_EQ(RequestsFor(server, path), 1u) << path << ": fetched again";
    }
    // Nothing fetched went into a store.
    HCERTSTORE ca = CertOpenSystemStoreA(0, "CA");
    ASSERT_NE(ca, nullptr);
    EXPECT_EQ(CertEnumCertificatesInStore(ca, nullptr), nullptr);
    CertCloseStore(ca, 0);
}

// A second process finds the answer in the disk cache (a private file in a
// private folder); one others could read is not believed.
TEST_F(IssuerFetch, ASecondProcessReadsTheDiskCache) {
    const std::string leaf = Leaf("leafdisk", server.Url("/disk.der"));
    auto chainOk = [&] { return BuildChain(leaf).error == 0 ? 0 : 1; };
    testsupport::ChildEnd first = testsupport::RunTimedChild(chainOk, std::chrono::seconds(20));
    ASSERT_TRUE(first.exited);
    EXPECT_EQ(first.code, 0);
    EXPECT_EQ(RequestsFor(server, "/disk.der"), 1u);
    testsupport::ChildEnd second = testsupport::RunTimedChild(chainOk, std::chrono::seconds(20));
    ASSERT_TRUE(second.exited);
    EXPECT_EQ(second.code, 0);
    EXPECT_EQ(RequestsFor(server, "/disk.der"), 1u) << "the second process fetched again";

    const std::string folder = profile.Path("home/.cache/lumidor/issuers");
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::vector<std::string> files;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') files.push_back(e->d_name);
        closedir(d);
    }
    ASSERT_EQ(files.size(), 1u);
    const std::string entry = folder + "/" + files[0];
    ASSERT_EQ(stat(entry.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ASSERT_EQ(chmod(entry.c_str(), 0644), 0);
    testsupport::ChildEnd third = testsupport::RunTimedChild(chainOk, std::chrono::seconds(20));
    ASSERT_TRUE(third.exited);
    EXPECT_EQ(third.code, 0);
    EXPECT_EQ(RequestsFor(server, "/disk.der"), 2u) << "a cache entry others can read was believed";

    // Written anew, private again; a day later it has expired.
    ASSERT_EQ(stat(entry.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const timespec dayAgo[2] = {{time(nullptr) - 25 * 3600, 0}, {time(nullptr) - 25 * 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, entry.c_str(), dayAgo, 0), 0);
    testsupport::ChildEnd fourth = testsupport::RunTimedChild(chainOk, std::chrono::seconds(20));
    ASSERT_TRUE(fourth.exited);
    EXPECT_EQ(fourth.code, 0);
    EXPECT_EQ(RequestsFor(server, "/disk.der"), 3u) << "an entry older than a day was believed";
}

// Whatever the location gives that cannot stand as the issuer, or a location
// that must not be asked, leaves the chain partial (-310) with the bit that
// says the published issuer could not be had.
TEST_F(IssuerFetch, UnusableAnswersAndForbiddenPlacesAreRefused) {
    const int unused = testsupport::UnusedPort();
    struct Case {
        const char* what;
        std::string url;
        const char* path;  // the server's path, for its count; null: not asked
    } cases[] = {
        {"a bundle of other certificates", server.Url("/wrong.p7b"), "/wrong.p7b"},
        {"the name with another key", server.Url("/otherkey.der"), "/otherkey.der"},
        {"the name and key but no CA", server.Url("/nonca.der"), "/nonca.der"},
        {"a body over 1 MiB", server.Url("/big.pem"), "/big.pem"},
        {"a redirect to another port", server.Url("/elsewhere"), "/elsewhere"},
        {"nothing listening (offline)", "http://127.0.0.1:" + std::to_string(unused) + "/ca.der", nullptr},
        {"a private address", "http://10.0.0.1/ca.der", nullptr},
        {"another private address", "http://192.168.0.1/ca.der", nullptr},
        {"a link-local address", "http://169.254.169.254/ca.der", nullptr},
        {"an IPv6 link-local address", "http://[fe80::1]/ca.der", nullptr},
        {"an IPv4 address in IPv6 form", "http://[::ffff:10.0.0.1]/ca.der", nullptr},
        {"a scheme other than http(s)", "ftp://127.0.0.1/ca.der", nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string leaf = Leaf("refused" + std::to_string(n++), c.url);
        auto t0 = std::chrono::steady_clock::now();
        Built b = BuildChain(leaf);
        ASSERT_TRUE(b.ok) << c.what;
        EXPECT_EQ(ChainTrustStatusToCode(b.error), -310) << c.what;
        EXPECT_EQ(b.elements, 1u) << c.what;
        if (std::string(c.url).rfind("ftp:", 0) == 0) {
            EXPECT_EQ(b.info & CERT_TRUST_ISSUER_NOT_RETRIEVED, 0u) << c.what << ": no location it may use";
        } else {
            EXPECT_NE(b.info & CERT_TRUST_ISSUER_NOT_RETRIEVED, 0u) << c.what;
        }
        if (c.path) {
            EXPECT_EQ(RequestsFor(server, c.path), 1u) << c.what;
        }
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5)) << c.what;
    }
    EXPECT_TRUE(other.Requests().empty()) << "the redirect to another port was followed";
    // A leaf that publishes no location is partial without the bit.
    Built plain = BuildChain(Issue("noaia", "--key " + Quote(Pki("company.key"))));
    EXPECT_EQ(ChainTrustStatusToCode(plain.error), -310);
    EXPECT_EQ(plain.info & CERT_TRUST_ISSUER_NOT_RETRIEVED, 0u);
}

// A fetched certificate is never an anchor: a root served at the location of
// a certificate it issued leaves the chain untrusted when the ROOT stores do
// not hold it.
TEST_F(IssuerFetch, AFetchedRootIsNoAnchor) {
    testsupport::TempProfile bare;  // empty stores, empty cache
    const std::string leaf = Leaf("byroot", server.Url("/root.der"), "--issuer root");
    Built b = BuildChain(leaf);
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(b.elements, 2u);
    EXPECT_EQ(ChainTrustStatusToCode(b.error), -311);
}

// A server that trickles the certificate is cut at the fetch's 10 s.
TEST_F(IssuerFetch, ATrickleIsCutAtTenSeconds) {
    const std::string leaf = Leaf("leaftrickle", server.Url("/trickle.der"));
    auto t0 = std::chrono::steady_clock::now();
    Built b = BuildChain(leaf);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(ChainTrustStatusToCode(b.error), -310);
    EXPECT_NE(b.info & CERT_TRUST_ISSUER_NOT_RETRIEVED, 0u);
    EXPECT_GE(took, std::chrono::milliseconds(9500));
    EXPECT_LT(took, std::chrono::seconds(14));
}

// The thread's fetch budget: no request while it allows none; a fetch cut
// at the time it allows, its end told once, and not taken as the location's
// answer (the next chain asks again); an answer the process holds asks the
// budget nothing.
TEST_F(IssuerFetch, TheThreadsBudgetBoundsEachFetch) {
    struct Budget {
        LONG left = 0;
        int begun = 0, ended = 0, outOfTime = 0;
    } budget;
    const PLATFORM_FETCH_BUDGET hook{&budget,
                                     [](void* c) -> LONG {
                                         auto* b = static_cast<Budget*>(c);
                                         ++b->begun;
                                         return b->left;
                                     },
                                     [](void* c, BOOL outOfTime) {
                                         auto* b = static_cast<Budget*>(c);
                                         ++b->ended;
                                         if (outOfTime) ++b->outOfTime;
                                     },
                                     0};
    struct Unset {
        ~Unset() { PlatformSetFetchBudget(nullptr); }
    } unset;
    PlatformSetFetchBudget(&hook);
    const std::string slow = Leaf("budgetslow", server.Url("/trickle.der"));
    Built b = BuildChain(slow);
    EXPECT_EQ(ChainTrustStatusToCode(b.error), -310);
    EXPECT_NE(b.info & CERT_TRUST_ISSUER_NOT_RETRIEVED, 0u);
    EXPECT_EQ(RequestsFor(server, "/trickle.der"), 0u);
    EXPECT_EQ(budget.begun, 1);
    EXPECT_EQ(budget.ended, 0);

    budget.left = 300;
    for (size_t i = 1; i <= 2; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        b = BuildChain(slow);
        const auto took = std::chrono::steady_clock::now() - t0;
        EXPECT_EQ(ChainTrustStatusToCode(b.error), -310);
        EXPECT_NE(b.info & CERT_TRUST_ISSUER_NOT_RETRIEVED, 0u);
        EXPECT_EQ(RequestsFor(server, "/trickle.der"), i);
        EXPECT_GE(took, std::chrono::milliseconds(250));
        EXPECT_LT(took, std::chrono::seconds(3));
    }
    EXPECT_EQ(budget.begun, 3);
    EXPECT_EQ(budget.ended, 2);
    EXPECT_EQ(budget.outOfTime, 2);

    budget.left = 60000;
    const std::string quick = Leaf("budgetquick", server.Url("/budget.der"));
    EXPECT_EQ(BuildChain(quick).error, 0u);
    EXPECT_EQ(BuildChain(quick).error, 0u);
    EXPECT_EQ(RequestsFor(server, "/budget.der"), 1u);
    EXPECT_EQ(budget.begun, 4);
    EXPECT_EQ(budget.ended, 3);
    EXPECT_EQ(budget.outOfTime, 2);

    // Without a budget the thread fetches as before.
    PlatformSetFetchBudget(nullptr);
    const std::string plain = Leaf("budgetnone", server.Url("/second.der"));
    EXPECT_EQ(BuildChain(plain).error, 0u);
    EXPECT_EQ(budget.begun, 4);
}

// The fetch goes through the proxy the revocation downloads use, which their
// owner gives the chains; the proxy receives the location's whole URL.
TEST_F(IssuerFetch, GoesThroughTheRevocationDownloadsProxy) {
    HttpServer proxy(R"({"/ca.der": {"body_file": ")" + Pki("ca.der") + R"("}})", true);
    ASSERT_TRUE(proxy.running());
    const std::string url = "http://127.0.0.1:" + std::to_string(testsupport::UnusedPort()) + "/ca.der";
    const std::string leaf = Leaf("leafproxy", url);
    const std::string via = "http://127.0.0.1:" + std::to_string(proxy.port());
    CertChainSetRetrievalProxy(via.c_str());
    Built b = BuildChain(leaf);
    CertChainSetRetrievalProxy(nullptr);
    EXPECT_EQ(b.error, 0u);
    auto log = proxy.Requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("GET " + url), std::string::npos) << log[0];
}
