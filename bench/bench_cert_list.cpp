// _BuildCertsList of a store of 10, 100, 400, 1,030 and 2,000 certificates
// with the chain check on (revocation off), each list of a store made for
// it, in a temporary profile whose ROOT and CA stores hold the test PKI's
// root and CA, beside OpenSSL doing the same work in this process: each
// certificate parsed from its bytes and its chain verified (X509_verify_cert
// over a store of the same root, the CA as untrusted). The certificates are
// made at start, each a leaf of the test CA over the a1 key with its own
// serial number and name. per_cert_ms is a list's time divided by its count:
// it stays flat when the list's work grows linearly; BM_PerCertRatios gives
// the lists of 2,000 and of 1,030 against the list of 400 in one go. Needs a
// LUMIDOR_TESTING build (the test PKI and its helpers).
#include <benchmark/benchmark.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "marsibel/Lists.h"
#include "marsibel/Revocation.h"
#include "platform/certstore.h"
#include "testsupport.h"

using testsupport::Pki;

namespace {

X509* ReadCert(const std::string& path) {
    BIO* b = BIO_new_file(path.c_str(), "r");
    X509* x = b ? PEM_read_bio_X509(b, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(b);
    return x;
}

EVP_PKEY* ReadKey(const std::string& path) {
    BIO* b = BIO_new_file(path.c_str(), "r");
    EVP_PKEY* k = b ? PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(b);
    return k;
}

// A leaf of the CA over `key`, valid from yesterday for a year.
std::vector<uint8_t> MakeLeaf(X509* ca, EVP_PKEY* caKey, EVP_PKEY* key, int serial) {
    std::vector<uint8_t> der;
    X509* x = X509_new();
    if (!x) return der;
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 0x5000 + serial);
    X509_gmtime_adj(X509_getm_notBefore(x), -86400);
    X509_gmtime_adj(X509_getm_notAfter(x), 365L * 86400);
    X509_set_issuer_name(x, X509_get_subject_name(ca));
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, (const unsigned char*)"BR", -1, -1, 0);
    const std::string cn = "TITULAR " + std::to_string(serial) + ":12345678901";
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, (const unsigned char*)cn.c_str(), -1, -1, 0);
    X509_set_pubkey(x, key);
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, ca, x, nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_basic_constraints, "critical,CA:FALSE"},
                              std::pair{NID_key_usage, "critical,digitalSignature,nonRepudiation"},
                              std::pair{NID_authority_key_identifier, "keyid"}}) {
        if (X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value)) {
            X509_add_ext(x, e, -1);
            X509_EXTENSION_free(e);
        }
    }
    if (X509_sign(x, caKey, EVP_sha256()) > 0) {
        unsigned char* p = nullptr;
        int n = i2d_X509(x, &p);
        if (n > 0) der.assign(p, p + n);
        OPENSSL_free(p);
    }
    X509_free(x);
    return der;
}

constexpr size_t kMaxCerts = 2000;

struct Fixture {
    testsupport::TempProfile profile;
    std::vector<std::vector<uint8_t>> leaves;
    bool ok = false;
    Fixture() {
        for (const char* store : {"ROOT", "CA"})
            if (!testsupport::AddCertificateToSystemStore(store, Pki(std::string(store) == "ROOT" ? "root.der" : "ca.der")))
                return;
        X509* ca = ReadCert(Pki("ca.pem"));
        EVP_PKEY* caKey = ReadKey(Pki("ca.key"));
        EVP_PKEY* key = ReadKey(Pki("a1.key"));
        if (ca && caKey && key) {
            for (size_t i = 0; i < kMaxCerts; ++i) {
                leaves.push_back(MakeLeaf(ca, caKey, key, static_cast<int>(i)));
                if (leaves.back().empty()) break;
            }
            ok = leaves.size() == kMaxCerts;
        }
        X509_free(ca);
        EVP_PKEY_free(caKey);
        EVP_PKEY_free(key);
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
    const bool ok = count == (int32_t)n && list && list[0].iChainStatus >= 0;
    if (list) _FreeCertsList(list, count);
    const double ms = ThreadCpuMs() - t0;
    if (store) CertCloseStore(store, 0);
    return ok ? ms : -1;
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
    double elapsedMs = 0;
    for (auto _ : state) {
        const double ms = ListOnce(f, n);
        if (ms < 0) {
            state.SkipWithError("wrong certificate count or the chain check failed");
            break;
        }
        elapsedMs += ms;
        state.SetIterationTime(ms / 1e3);
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)n);
    state.counters["per_cert_ms"] = elapsedMs / (double)(state.iterations() * (int64_t)n);
}
BENCHMARK(BM_BuildCertsList)
    ->Arg(10)
    ->Arg(100)
    ->Arg(400)
    ->Arg(1030)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

struct OpensslDeleters {
    void operator()(X509* p) const { X509_free(p); }
    void operator()(X509_STORE* p) const { X509_STORE_free(p); }
    void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
    void operator()(STACK_OF(X509)* p) const { sk_X509_pop_free(p, X509_free); }
};
template <typename T>
using Owned = std::unique_ptr<T, OpensslDeleters>;

// OpenSSL's part of the same list: every certificate parsed from its bytes
// and its chain verified, anchored in the same root with the CA offered as
// an untrusted issuer. The time in milliseconds, negative when a chain does
// not verify.
double OpensslListOnce(Fixture& f, size_t n, X509_STORE* anchors, STACK_OF(X509)* untrusted) {
    const double t0 = ThreadCpuMs();
    bool ok = true;
    for (size_t i = 0; i < n && ok; ++i) {
        const unsigned char* p = f.leaves[i].data();
        Owned<X509> x(d2i_X509(nullptr, &p, (long)f.leaves[i].size()));
        Owned<X509_STORE_CTX> ctx(X509_STORE_CTX_new());
        ok = x && ctx && X509_STORE_CTX_init(ctx.get(), anchors, x.get(), untrusted) == 1 &&
             X509_verify_cert(ctx.get()) == 1;
    }
    const double ms = ThreadCpuMs() - t0;
    return ok ? ms : -1;
}

struct OpensslAnchors {
    Owned<X509_STORE> anchors{X509_STORE_new()};
    Owned<STACK_OF(X509)> untrusted{sk_X509_new_null()};
    bool ok = false;
    OpensslAnchors() {
        X509* root = ReadCert(Pki("root.pem"));
        X509* ca = ReadCert(Pki("ca.pem"));
        ok = anchors && untrusted && root && ca && X509_STORE_add_cert(anchors.get(), root) == 1 &&
             sk_X509_push(untrusted.get(), ca) > 0;
        if (ok) ca = nullptr;  // the stack owns it
        X509_free(root);
        X509_free(ca);
        if (ok) X509_STORE_set_purpose(anchors.get(), X509_PURPOSE_ANY);
    }
};

void BM_OpensslCertList(benchmark::State& state) {
    Fixture& f = Data();
    OpensslAnchors o;
    const auto n = static_cast<size_t>(state.range(0));
    if (!f.ok || !o.ok) {
        state.SkipWithError("the certificates could not be made");
        return;
    }
    double elapsedMs = 0;
    for (auto _ : state) {
        const double ms = OpensslListOnce(f, n, o.anchors.get(), o.untrusted.get());
        if (ms < 0) {
            state.SkipWithError("a chain did not verify");
            break;
        }
        elapsedMs += ms;
        state.SetIterationTime(ms / 1e3);
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)n);
    state.counters["per_cert_ms"] = elapsedMs / (double)(state.iterations() * (int64_t)n);
}
BENCHMARK(BM_OpensslCertList)->Arg(400)->Arg(2000)->Unit(benchmark::kMillisecond)->UseManualTime();

// The goal's figures in one go: the cost per certificate of the lists of
// 1,030 and 2,000 against that of 400, and of each list against OpenSSL's
// work for the same certificates (the fastest of several lists each).
void BM_PerCertRatios(benchmark::State& state) {
    Fixture& f = Data();
    OpensslAnchors o;
    if (!f.ok || !o.ok) {
        state.SkipWithError("the certificates could not be made");
        return;
    }
    auto fastest = [](int runs, auto&& once) {
        double best = 1e300;
        for (int i = 0; i < runs; ++i) {
            const double ms = once();
            if (ms < 0) return -1.0;
            best = std::min(best, ms);
        }
        return best;
    };
    double per400 = 0, per1030 = 0, per2000 = 0, ossl400 = 0, ossl2000 = 0;
    for (auto _ : state) {
        per400 = fastest(5, [&] { return ListOnce(f, 400); }) / 400;
        per1030 = fastest(5, [&] { return ListOnce(f, 1030); }) / 1030;
        per2000 = fastest(5, [&] { return ListOnce(f, 2000); }) / 2000;
        ossl400 = fastest(5, [&] { return OpensslListOnce(f, 400, o.anchors.get(), o.untrusted.get()); }) / 400;
        ossl2000 = fastest(5, [&] { return OpensslListOnce(f, 2000, o.anchors.get(), o.untrusted.get()); }) / 2000;
        if (per400 <= 0 || per1030 <= 0 || per2000 <= 0 || ossl400 <= 0 || ossl2000 <= 0)
            state.SkipWithError("a list failed");
    }
    state.counters["per_cert_ms_400"] = per400;
    state.counters["per_cert_ms_1030"] = per1030;
    state.counters["per_cert_ms_2000"] = per2000;
    state.counters["ossl_per_cert_ms_400"] = ossl400;
    state.counters["ossl_per_cert_ms_2000"] = ossl2000;
    state.counters["per_cert_2000_per_400"] = per400 > 0 ? per2000 / per400 : 0;
    state.counters["per_cert_1030_per_400"] = per400 > 0 ? per1030 / per400 : 0;
    state.counters["list2000_per_openssl"] = ossl2000 > 0 ? per2000 / ossl2000 : 0;
}
BENCHMARK(BM_PerCertRatios)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
