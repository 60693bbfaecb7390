// _BuildCertsList of a store of 1,000, 5,000, 9,000 and 12,000 certificates
// with the chain check on (revocation off), each list of a store made for
// it, in a temporary profile whose ROOT and CA stores hold the test PKI's
// root and CA, beside OpenSSL doing the same work in this process: each
// certificate parsed from its bytes and its chain verified (X509_verify_cert
// over an X509_STORE of the same root, the CA as untrusted). The
// certificates are made at start, each a leaf of the test CA over the a1 key
// with its own serial number and name. per_cert_ms is a list's time divided
// by its count: it stays flat when the list's work grows linearly, also past
// what the shared parse cache holds (some five thousand certificates);
// BM_PerCertRatios gives the lists of 5,000, 9,000 and 12,000 against the
// list of 1,000, ours and OpenSSL's, in one go. Needs a LUMIDOR_TESTING
// build (the test PKI and its helpers).
#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <ctime>
#include <iterator>
#include <string>
#include <vector>

#include "SignerFixtures.h"
#include "marsibel/Lists.h"
#include "marsibel/Revocation.h"
#include "platform/certstore.h"
#include "platform/openssl.h"
#include "testsupport.h"

using testsupport::Pki;

namespace {

namespace ossl = platform::ossl;

// A leaf of the CA over `key`, valid from yesterday for a year.
std::vector<uint8_t> MakeLeaf(X509* ca, EVP_PKEY* caKey, EVP_PKEY* key, int serial) {
    std::vector<uint8_t> der;
    ossl::X509Ptr x(X509_new());
    if (!x) return der;
    X509_set_version(x.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x.get()), 0x5000 + serial);
    X509_gmtime_adj(X509_getm_notBefore(x.get()), -86400);
    X509_gmtime_adj(X509_getm_notAfter(x.get()), 365L * 86400);
    X509_set_issuer_name(x.get(), X509_get_subject_name(ca));
    X509_NAME* name = X509_get_subject_name(x.get());
    X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, (const unsigned char*)"BR", -1, -1, 0);
    const std::string cn = "TITULAR " + std::to_string(serial) + ":12345678901";
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, (const unsigned char*)cn.c_str(), -1, -1, 0);
    X509_set_pubkey(x.get(), key);
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, ca, x.get(), nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_basic_constraints, "critical,CA:FALSE"},
                              std::pair{NID_key_usage, "critical,digitalSignature,nonRepudiation"},
                              std::pair{NID_authority_key_identifier, "keyid"}}) {
        if (X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value)) {
            X509_add_ext(x.get(), e, -1);
            X509_EXTENSION_free(e);
        }
    }
    if (X509_sign(x.get(), caKey, EVP_sha256()) > 0) {
        unsigned char* p = nullptr;
        int n = i2d_X509(x.get(), &p);
        if (n > 0) der.assign(p, p + n);
        OPENSSL_free(p);
    }
    return der;
}

constexpr size_t kMaxCerts = 12000;

struct Fixture {
    testsupport::TempProfile profile;
    std::vector<std::vector<uint8_t>> leaves;
    bool ok = false;
    Fixture() {
        for (const char* store : {"ROOT", "CA"})
            if (!testsupport::AddCertificateToSystemStore(store, Pki(std::string(store) == "ROOT" ? "root.der" : "ca.der")))
                return;
        ossl::X509Ptr ca = testsupport::ReadCert(Pki("ca.pem"));
        ossl::PkeyPtr caKey = testsupport::ReadKey(Pki("ca.key"));
        ossl::PkeyPtr key = testsupport::ReadKey(Pki("a1.key"));
        if (!ca || !caKey || !key) return;
        for (size_t i = 0; i < kMaxCerts; ++i) {
            leaves.push_back(MakeLeaf(ca.get(), caKey.get(), key.get(), static_cast<int>(i)));
            if (leaves.back().empty()) break;
        }
        ok = leaves.size() == kMaxCerts;
    }
};

Fixture& Data() {
    static Fixture f;
    return f;
}

// Times are of this thread's CPU (the list runs on the calling thread), so
// that other work on the machine does not change the figures.
double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Each list is of a store opened for it, as the application opens the store
// it lists: every list pays for reading its certificates once, and the
// figure does not depend on how many lists a run makes. Making the store is
// not part of the time. The list's time in milliseconds, negative when the
// list is not what the store holds.
double ListOnce(Fixture& f, size_t n) {
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    for (size_t i = 0; i < n && store; ++i)
        CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, f.leaves[i].data(), (DWORD)f.leaves[i].size(),
                                         CERT_STORE_ADD_ALWAYS, nullptr);
    const double t0 = ThreadCpuMs();
    CertListItem* list = nullptr;
    int32_t count = 0;
    _BuildCertsList(store, 0, 0, CRL_FLAG_SKIP, 0, &list, &count);
    bool ok = count == (int32_t)n && list;
    for (int32_t i = 0; ok && i < count; ++i) ok = list[i].iChainStatus >= 0;
    if (list) _FreeCertsList(list, count);
    const double ms = ThreadCpuMs() - t0;
    if (store) CertCloseStore(store, 0);
    return ok ? ms : -1;
}

// OpenSSL's part of the same list: every certificate parsed from its bytes
// and its chain verified, anchored in the same root with the CA offered as
// an untrusted issuer. The time in milliseconds, negative when a chain does
// not verify.
double OpensslListOnce(Fixture& f, size_t n, X509_STORE* anchors, STACK_OF(X509)* untrusted) {
    const double t0 = ThreadCpuMs();
    bool ok = true;
    for (size_t i = 0; i < n && ok; ++i) {
        const unsigned char* p = f.leaves[i].data();
        ossl::X509Ptr x(d2i_X509(nullptr, &p, (long)f.leaves[i].size()));
        ossl::X509StoreCtxPtr ctx(X509_STORE_CTX_new());
        ok = x && ctx && X509_STORE_CTX_init(ctx.get(), anchors, x.get(), untrusted) == 1 &&
             X509_verify_cert(ctx.get()) == 1;
    }
    const double ms = ThreadCpuMs() - t0;
    return ok ? ms : -1;
}

struct OpensslAnchors {
    ossl::X509StorePtr anchors{X509_STORE_new()};
    ossl::X509StackPtr untrusted{sk_X509_new_null()};
    bool ok = false;
    OpensslAnchors() {
        ossl::X509Ptr root = testsupport::ReadCert(Pki("root.pem"));
        ossl::X509Ptr ca = testsupport::ReadCert(Pki("ca.pem"));
        ok = anchors && untrusted && root && ca && X509_STORE_add_cert(anchors.get(), root.get()) == 1 &&
             sk_X509_push(untrusted.get(), ca.get()) > 0;
        if (ok) ca.release();  // the stack owns it
        if (ok) X509_STORE_set_purpose(anchors.get(), X509_PURPOSE_ANY);
    }
};

// Runs `once` (a list's time in ms, negative on failure) for each iteration
// and reports the time per certificate.
template <typename Once>
void RunLists(benchmark::State& state, size_t n, Once&& once) {
    double elapsedMs = 0;
    for (auto _ : state) {
        const double ms = once();
        if (ms < 0) {
            state.SkipWithError("wrong certificate count or a chain did not verify");
            break;
        }
        elapsedMs += ms;
        state.SetIterationTime(ms / 1e3);
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)n);
    state.counters["per_cert_ms"] = elapsedMs / (double)(state.iterations() * (int64_t)n);
}

// The sizes of the lists, each timed by the thread's CPU.
void ListSizes(benchmark::internal::Benchmark* b) {
    for (int n : {1000, 5000, 9000, 12000}) b->Arg(n);
    b->Unit(benchmark::kMillisecond)->UseManualTime();
}

void BM_BuildCertsList(benchmark::State& state) {
    Fixture& f = Data();
    const auto n = static_cast<size_t>(state.range(0));
    if (!f.ok) {
        state.SkipWithError("the certificates could not be made");
        return;
    }
    // One list first, not timed: each figure is that of a store listed
    // again, whatever the benchmarks before it listed.
    ListOnce(f, n);
    RunLists(state, n, [&] { return ListOnce(f, n); });
}
BENCHMARK(BM_BuildCertsList)->Apply(ListSizes);

void BM_OpensslCertList(benchmark::State& state) {
    Fixture& f = Data();
    OpensslAnchors o;
    const auto n = static_cast<size_t>(state.range(0));
    if (!f.ok || !o.ok) {
        state.SkipWithError("the certificates could not be made");
        return;
    }
    RunLists(state, n, [&] { return OpensslListOnce(f, n, o.anchors.get(), o.untrusted.get()); });
}
BENCHMARK(BM_OpensslCertList)->Apply(ListSizes);

// The goal's figures in one go: the cost per certificate of the lists of
// 5,000, 9,000 and 12,000 against that of 1,000, ours and OpenSSL's, and of
// each list against OpenSSL's work for the same certificates. The sizes take
// turns, round after round, and each figure is the fastest of its rounds, so
// that a change of the machine's load during the run weighs on every size
// alike; each list of ours is timed after one of the same store.
void BM_PerCertRatios(benchmark::State& state) {
    Fixture& f = Data();
    OpensslAnchors o;
    if (!f.ok || !o.ok) {
        state.SkipWithError("the certificates could not be made");
        return;
    }
    constexpr size_t kSizes[] = {1000, 5000, 9000, 12000};
    constexpr int kRounds = 4;
    double ours[4], theirs[4];
    for (auto _ : state) {
        std::fill(std::begin(ours), std::end(ours), 1e300);
        std::fill(std::begin(theirs), std::end(theirs), 1e300);
        for (int round = 0; round < kRounds; ++round) {
            for (size_t k = 0; k < 4; ++k) {
                const size_t n = kSizes[k];
                ListOnce(f, n);
                const double list = ListOnce(f, n);
                const double openssl = OpensslListOnce(f, n, o.anchors.get(), o.untrusted.get());
                if (list < 0 || openssl < 0) {
                    state.SkipWithError("a list failed");
                    return;
                }
                ours[k] = std::min(ours[k], list / (double)n);
                theirs[k] = std::min(theirs[k], openssl / (double)n);
            }
        }
    }
    for (size_t k = 0; k < 4; ++k) {
        const std::string n = std::to_string(kSizes[k]);
        state.counters["per_cert_ms_" + n] = ours[k];
        state.counters["ossl_per_cert_ms_" + n] = theirs[k];
        state.counters["list" + n + "_per_openssl"] = ours[k] / theirs[k];
        if (k == 0) continue;
        state.counters["per_cert_" + n + "_per_1000"] = ours[k] / ours[0];
        state.counters["ossl_per_cert_" + n + "_per_1000"] = theirs[k] / theirs[0];
    }
}
BENCHMARK(BM_PerCertRatios)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
