// Chains that complete themselves from the issuer locations their
// certificates publish (caIssuers), against the local server, which counts
// the requests: the forms a location may hold, the caches of the process and
// of the disk, and every answer that must be refused.
#include "platform/certstore.h"
#include "platform/chain.h"

#include "HttpServer.h"
#include "LargeKeyBundle.h"
#include "TimedChild.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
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

// The CPU time this process has used.
std::chrono::milliseconds CpuTime() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return std::chrono::milliseconds(static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000);
}

// A budget for the fetches of this thread that allows plenty of time but
// gives each fetch `fetchMs` at most; removed at the end of the scope.
struct ShortFetches {
    explicit ShortFetches(LONG fetchMs) {
        const PLATFORM_FETCH_BUDGET budget{nullptr, [](void*) -> LONG { return 60000; }, [](void*, BOOL) {}, fetchMs};
        PlatformSetFetchBudget(&budget);
    }
    ~ShortFetches() { PlatformSetFetchBudget(nullptr); }
};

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
        EXPECT_EQ(ChainTrustStatusToResult(b.error), 1) << path;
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
        EXPECT_EQ(ChainTrustStatusToResult(b.error), -310) << c.what;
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
    EXPECT_EQ(ChainTrustStatusToResult(plain.error), -310);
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
    EXPECT_EQ(ChainTrustStatusToResult(b.error), -311);
}

// A server that trickles the certificate is cut at the fetch's 10 s.
TEST_F(IssuerFetch, ATrickleIsCutAtTenSeconds) {
    const std::string leaf = Leaf("leaftrickle", server.Url("/trickle.der"));
    auto t0 = std::chrono::steady_clock::now();
    Built b = BuildChain(leaf);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(ChainTrustStatusToResult(b.error), -310);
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
    EXPECT_EQ(ChainTrustStatusToResult(b.error), -310);
    EXPECT_NE(b.info & CERT_TRUST_ISSUER_NOT_RETRIEVED, 0u);
    EXPECT_EQ(RequestsFor(server, "/trickle.der"), 0u);
    EXPECT_EQ(budget.begun, 1);
    EXPECT_EQ(budget.ended, 0);

    budget.left = 300;
    for (size_t i = 1; i <= 2; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        b = BuildChain(slow);
        const auto took = std::chrono::steady_clock::now() - t0;
        EXPECT_EQ(ChainTrustStatusToResult(b.error), -310);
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

// A location that gave nothing is remembered on disk for ten minutes, so a
// second process does not ask it again; after that it is asked anew.
TEST_F(IssuerFetch, ALocationThatGaveNothingIsRememberedOnDiskForAWhile) {
    const std::string leaf = Leaf("leafmissing", server.Url("/missing.der"));
    auto partial = [&] { return ChainTrustStatusToResult(BuildChain(leaf).error) == -310 ? 0 : 1; };
    for (size_t expected : {1u, 1u}) {
        testsupport::ChildEnd child = testsupport::RunTimedChild(partial, std::chrono::seconds(20));
        ASSERT_TRUE(child.exited);
        EXPECT_EQ(child.code, 0);
        EXPECT_EQ(RequestsFor(server, "/missing.der"), expected) << "asked again by the next process";
    }
    const std::string folder = std::string(std::getenv("XDG_CACHE_HOME")) + "/lumidor/issuers";
    const timespec old[2] = {{time(nullptr) - 11 * 60, 0}, {time(nullptr) - 11 * 60, 0}};
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            EXPECT_EQ(utimensat(AT_FDCWD, (folder + "/" + e->d_name).c_str(), old, 0), 0);
        }
        closedir(d);
    }
    testsupport::ChildEnd later = testsupport::RunTimedChild(partial, std::chrono::seconds(20));
    ASSERT_TRUE(later.exited);
    EXPECT_EQ(RequestsFor(server, "/missing.der"), 2u) << "a failure older than ten minutes was believed";
}

// A host that does not answer at all is asked once: its other locations are
// skipped, by this process and by the next. A fetch that ran to the limit
// its budget sets for each fetch is the location's answer.
TEST_F(IssuerFetch, AHostThatDoesNotAnswerIsAskedOnce) {
    HttpServer silent(R"({"*": {"delay": 60, "body": "late"}})");
    ASSERT_TRUE(silent.running());
    const std::string leaf = Issue("leafsilent", "--key " + Quote(Pki("company.key")) + " --ext " +
                                                     Quote("authorityInfoAccess = caIssuers;URI:" + silent.Url("/a.der") +
                                                           ",caIssuers;URI:" + silent.Url("/b.der")));
    auto partialQuickly = [&] {
        ShortFetches fetches(1000);
        const auto t0 = std::chrono::steady_clock::now();
        const bool partial = ChainTrustStatusToResult(BuildChain(leaf).error) == -310;
        return partial && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(4) ? 0 : 1;
    };
    for (int run = 0; run < 2; ++run) {
        testsupport::ChildEnd child = testsupport::RunTimedChild(partialQuickly, std::chrono::seconds(30));
        ASSERT_TRUE(child.exited);
        EXPECT_EQ(child.code, 0) << "run " << run;
        EXPECT_EQ(silent.Requests().size(), 1u) << "run " << run << ": the silent host was asked again";
    }
}

// A location's answer is bounded in work: of a bundle of hundreds of
// certificates named as the child's issuer, with 16384-bit keys (and a child
// whose signature is as long as such a key's), only the first few are tried
// and none with such a key, and a later chain of the same child takes the
// answer found before; the fifth of a name is not tried at all.
TEST_F(IssuerFetch, ABundleOfLargeKeysCostsLittle) {
    const auto huge = testsupport::LargeKeyCaBundle(Pki("ca.pem"), Pki("root.key"), 350, 16384);
    ASSERT_LT(huge.size(), 1024u * 1024) << "the bundle must fit a location's 1 MiB";
    testsupport::WriteFile(tmp.Path("huge.p7b"), huge);
    testsupport::WriteFile(tmp.Path("late.p7b"),
                           testsupport::LargeKeyCaBundle(Pki("ca.pem"), Pki("root.key"), 4, 2048));
    // The intermediate after four other certificates of its name.
    Openssl("pkcs7 -inform DER -in " + Quote(tmp.Path("late.p7b")) + " -print_certs -out " + Quote(tmp.Path("late.pem")));
    testsupport::WriteText(tmp.Path("late.pem"), testsupport::ReadText(tmp.Path("late.pem")) +
                                                     testsupport::ReadText(tmp.Path("ca.pem")));
    server.SetScript(R"({"/huge.p7b": {"body_file": ")" + tmp.Path("huge.p7b") + R"("},
                         "/late.pem": {"body_file": ")" + tmp.Path("late.pem") + R"("}})");
    const std::string leaf = tmp.Path("leafhuge-signed.der");
    testsupport::WriteFile(leaf, testsupport::WithLargeSignature(
                                     testsupport::ReadFile(Leaf("leafhuge", server.Url("/huge.p7b"))), 16384));
    const auto cpu0 = CpuTime();
    Built b = BuildChain(leaf);
    const auto first = CpuTime() - cpu0;
    EXPECT_EQ(ChainTrustStatusToResult(b.error), -310);
    EXPECT_NE(b.info & CERT_TRUST_ISSUER_NOT_RETRIEVED, 0u);
    const auto cpu1 = CpuTime();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ChainTrustStatusToResult(BuildChain(leaf).error), -310);
    const auto again = CpuTime() - cpu1;
    EXPECT_EQ(RequestsFor(server, "/huge.p7b"), 1u);
    // Checking every key would take some 350 ms for each chain, over the
    // reading of the bundle, which an AddressSanitizer build makes slower
    // (our parse is instrumented; OpenSSL's key arithmetic is not).
#if defined(__SANITIZE_ADDRESS__)
    const auto firstBound = std::chrono::milliseconds(500), againBound = std::chrono::milliseconds(900);
#else
    const auto firstBound = std::chrono::milliseconds(300), againBound = std::chrono::milliseconds(300);
#endif
    EXPECT_LT(first, firstBound) << "the bundle's keys were checked";
    EXPECT_LT(again, againBound) << "the bundle was checked again";

    Built late = BuildChain(Leaf("leaflate", server.Url("/late.pem")));
    EXPECT_EQ(ChainTrustStatusToResult(late.error), -310) << "a fifth certificate of the name was tried";
    EXPECT_NE(late.info & CERT_TRUST_ISSUER_NOT_RETRIEVED, 0u);
}

// The disk cache is believed only on a path no one else can change: a
// folder above it that others may write, or a link to another user's
// folder, makes the chain fetch again.
TEST_F(IssuerFetch, TheDiskCacheIsBelievedOnlyOnAPathNoOneElseCanChange) {
    const std::string leaf = Leaf("leafpath", server.Url("/disk.der"));
    auto chainOk = [&] { return BuildChain(leaf).error == 0 ? 0 : 1; };
    auto run = [&](size_t expected, const char* what) {
        testsupport::ChildEnd child = testsupport::RunTimedChild(chainOk, std::chrono::seconds(20));
        ASSERT_TRUE(child.exited) << what;
        EXPECT_EQ(child.code, 0) << what;
        EXPECT_EQ(RequestsFor(server, "/disk.der"), expected) << what;
    };
    run(1, "the first fetch");
    run(1, "a private path");
    const std::string lumidor = std::string(std::getenv("XDG_CACHE_HOME")) + "/lumidor";
    ASSERT_EQ(chmod(lumidor.c_str(), 0777), 0);
    run(2, "a parent others may write");
    ASSERT_EQ(chmod(lumidor.c_str(), 0700), 0);
    run(2, "the parent private again");
    if (geteuid() != 0) return;  // another user's folder needs root to make
    const std::string theirs = tmp.Path("theirs");
    ASSERT_EQ(mkdir(theirs.c_str(), 0755), 0);
    ASSERT_EQ(rename(lumidor.c_str(), (theirs + "/lumidor").c_str()), 0);
    ASSERT_EQ(chown((theirs + "/lumidor").c_str(), 4321, 4321), 0);
    ASSERT_EQ(symlink((theirs + "/lumidor").c_str(), lumidor.c_str()), 0);
    run(3, "a link to another user's folder");
}

// An IPv6 address that carries a private IPv4 address is refused as that
// address is, also through a proxy (which would reach it on our behalf);
// one that carries a public address is asked for.
TEST_F(IssuerFetch, IPv6FormsAreJudgedByTheAddressTheyCarry) {
    HttpServer proxy(R"({"*": {"body_file": ")" + Pki("ca.der") + R"("}})", true);
    ASSERT_TRUE(proxy.running());
    const std::string via = "http://127.0.0.1:" + std::to_string(proxy.port());
    struct Case {
        const char* host;
        bool asked;
    } cases[] = {
        {"[2002:a00:1::1]", false},                       // 6to4 of 10.0.0.1
        {"[2001:0:808:404:8000:ffff:f5ff:fffe]", false},  // Teredo, client 10.0.0.1
        {"[2001:0:a00:1::f7f7:f7f7]", false},             // Teredo, server 10.0.0.1
        {"[::ffff:0:10.0.0.1]", false},                   // translated 10.0.0.1
        {"[::ffff:10.0.0.1]", false},                     // mapped 10.0.0.1
        {"[2002:808:808::1]", true},                      // 6to4 of 8.8.8.8
    };
    CertChainSetRetrievalProxy(via.c_str());
    int n = 0;
    size_t asked = 0;
    for (const Case& c : cases) {
        const std::string url = std::string("http://") + c.host + "/ca.der";
        Built b = BuildChain(Leaf("v6leaf" + std::to_string(n++), url));
        if (c.asked) ++asked;
        EXPECT_EQ(proxy.Requests().size(), asked) << c.host;
        EXPECT_EQ(ChainTrustStatusToResult(b.error), c.asked ? 1 : -310) << c.host;
    }
    CertChainSetRetrievalProxy(nullptr);
}
