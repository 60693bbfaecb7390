// Adding a certificate to a system store of 0, 1,000 and 3,000 certificates
// (CertAddEncodedCertificateToStore into a folder store of a temporary
// profile, the certificate removed again after each add so that every add is
// into a store of that size), beside OpenSSL writing the same certificate as
// a DER file the way a store writes a file: parsed from its bytes
// (d2i_X509), written with i2d_X509_bio to a new file, flushed to disk and
// renamed into place. An add writes two such files (the certificate and its
// properties) under the store's writers' lock. The times are wall-clock
// (the writes wait on the disk). BM_AddRatios gives the adds into 1,000 and
// 3,000 against the add into an empty store in one go. The certificates are
// the test PKI's a1 certificate with serial numbers of their own, signed
// again with its key. Needs a LUMIDOR_TESTING build (the test PKI and its
// helpers).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "SignerFixtures.h"
#include "platform/certstore.h"
#include "testsupport.h"

using testsupport::Pki;

namespace {

constexpr size_t kLargest = 3000;

// The certificates: [0, kLargest) fill the stores, the rest are added.
struct Fixture {
    testsupport::TempProfile profile;
    testsupport::TempDir opensslFolder;
    std::vector<std::vector<uint8_t>> certs;
    bool ok = false;
    Fixture() {
        testsupport::X509Ptr a1 = testsupport::ReadCert(Pki("a1.pem"));
        testsupport::KeyPtr key = testsupport::ReadKey(Pki("a1.key"));
        if (!a1 || !key) return;
        for (size_t i = 0; i < kLargest + 64; ++i) {
            if (ASN1_INTEGER_set(X509_get_serialNumber(a1.get()), 0x100000 + static_cast<long>(i)) != 1 ||
                X509_sign(a1.get(), key.get(), EVP_sha256()) <= 0)
                return;
            unsigned char* p = nullptr;
            const int n = i2d_X509(a1.get(), &p);
            if (n <= 0) return;
            certs.emplace_back(p, p + n);
            OPENSSL_free(p);
        }
        ok = true;
    }
};

Fixture& Data() {
    static Fixture f;
    return f;
}

double NowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool Add(HCERTSTORE store, const std::vector<uint8_t>& der, PCCERT_CONTEXT* added) {
    return CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), (DWORD)der.size(), CERT_STORE_ADD_NEW,
                                            added) != FALSE;
}

// The store of `n` certificates ("ADD<n>" of the profile), filled on first
// use; the fill is not timed.
HCERTSTORE StoreOf(size_t n) {
    static std::map<size_t, HCERTSTORE> stores;
    if (auto it = stores.find(n); it != stores.end()) return it->second;
    Fixture& f = Data();
    const std::string name = "ADD" + std::to_string(n);
    HCERTSTORE s = CertOpenSystemStoreA(0, name.c_str());
    for (size_t i = 0; s && i < n; ++i)
        if (!Add(s, f.certs[i], nullptr)) {
            CertCloseStore(s, 0);
            s = nullptr;
        }
    stores[n] = s;
    return s;
}

// One add into the store of `n`, timed, and the removal that puts the store
// back as it was, not timed. The add's time in milliseconds, negative on failure.
double AddOnce(size_t n, size_t which) {
    HCERTSTORE s = StoreOf(n);
    if (!s) return -1;
    PCCERT_CONTEXT added = nullptr;
    const double t0 = NowMs();
    const bool ok = Add(s, Data().certs[kLargest + which % 64], &added);
    const double ms = NowMs() - t0;
    if (!ok || !CertDeleteCertificateFromStore(added)) return -1;
    return ms;
}

void BM_AddToStore(benchmark::State& state) {
    const auto n = static_cast<size_t>(state.range(0));
    if (!Data().ok || !StoreOf(n)) {
        state.SkipWithError("the certificates or the store could not be made");
        return;
    }
    size_t which = 0;
    AddOnce(n, which++);  // not timed: the first write of the store in this process
    for (auto _ : state) {
        const double ms = AddOnce(n, which++);
        if (ms < 0) {
            state.SkipWithError("an add or its removal failed");
            break;
        }
        state.SetIterationTime(ms / 1e3);
    }
}
BENCHMARK(BM_AddToStore)->Arg(0)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond)->UseManualTime();

// OpenSSL's writing of the certificate's DER file, as a store writes one of
// its files: a new temporary file, flushed, renamed into place. The time in
// milliseconds, negative on failure.
double OpensslWriteOnce(size_t which) {
    Fixture& f = Data();
    const std::vector<uint8_t>& der = f.certs[kLargest + which % 64];
    const std::string path = f.opensslFolder.Path("cert.der"), tmp = path + ".tmp";
    const double t0 = NowMs();
    const unsigned char* p = der.data();
    X509* x = d2i_X509(nullptr, &p, (long)der.size());
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    BIO* bio = fd >= 0 ? BIO_new_fd(fd, BIO_NOCLOSE) : nullptr;
    bool ok = x && bio && i2d_X509_bio(bio, x) == 1 && BIO_flush(bio) == 1 && fsync(fd) == 0;
    BIO_free(bio);
    if (fd >= 0) ok = close(fd) == 0 && ok;
    ok = ok && rename(tmp.c_str(), path.c_str()) == 0;
    const double ms = NowMs() - t0;
    X509_free(x);
    unlink(path.c_str());
    unlink(tmp.c_str());
    return ok ? ms : -1;
}

void BM_OpensslWriteDerFile(benchmark::State& state) {
    if (!Data().ok) {
        state.SkipWithError("the certificates could not be made");
        return;
    }
    size_t which = 0;
    for (auto _ : state) {
        const double ms = OpensslWriteOnce(which++);
        if (ms < 0) {
            state.SkipWithError("the file could not be written");
            break;
        }
        state.SetIterationTime(ms / 1e3);
    }
}
BENCHMARK(BM_OpensslWriteDerFile)->Unit(benchmark::kMillisecond)->UseManualTime();

// The goal's figures in one go: the median of 41 adds into each store, in
// turn (so that a slow moment of the disk falls on all three alike), the
// adds into 1,000 and 3,000 against the add into the empty store, and the
// add into the empty store against OpenSSL writing one DER file.
void BM_AddRatios(benchmark::State& state) {
    if (!Data().ok || !StoreOf(0) || !StoreOf(1000) || !StoreOf(kLargest)) {
        state.SkipWithError("the certificates or the stores could not be made");
        return;
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    double empty = 0, thousand = 0, largest = 0, openssl = 0;
    for (auto _ : state) {
        std::vector<double> a, b, c, o;
        size_t which = 0;
        for (size_t n : {size_t{0}, size_t{1000}, kLargest}) AddOnce(n, which++);
        for (int i = 0; i < 41; ++i) {
            a.push_back(AddOnce(0, which++));
            b.push_back(AddOnce(1000, which++));
            c.push_back(AddOnce(kLargest, which++));
            o.push_back(OpensslWriteOnce(which++));
        }
        if (*std::min_element(a.begin(), a.end()) < 0 || *std::min_element(b.begin(), b.end()) < 0 ||
            *std::min_element(c.begin(), c.end()) < 0 || *std::min_element(o.begin(), o.end()) < 0) {
            state.SkipWithError("an add failed");
            break;
        }
        empty = median(a);
        thousand = median(b);
        largest = median(c);
        openssl = median(o);
    }
    state.counters["add_ms_0"] = empty;
    state.counters["add_ms_1000"] = thousand;
    state.counters["add_ms_3000"] = largest;
    state.counters["openssl_der_file_ms"] = openssl;
    state.counters["add_1000_per_0"] = empty > 0 ? thousand / empty : 0;
    state.counters["add_3000_per_0"] = empty > 0 ? largest / empty : 0;
    state.counters["add_0_per_openssl"] = openssl > 0 ? empty / openssl : 0;
}
BENCHMARK(BM_AddRatios)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
