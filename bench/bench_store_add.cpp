// Adding a certificate to a system store of 0, 1,000 and 3,000 certificates
// (CertAddEncodedCertificateToStore into a folder store of a temporary
// profile, the certificate removed again after each add so that every add is
// into a store of that size), beside OpenSSL writing the same certificate as
// a DER file the way a store writes a file: parsed from its bytes
// (d2i_X509), written with i2d_X509_bio to a new file, flushed to disk and
// renamed into place. An add writes two such files (the certificate and its
// properties) under the store's writers' lock. BM_CreateKeyContainer does
// the same for the key folder. The times are wall-clock (the writes wait on
// the disk), with the calling thread's CPU time beside them (add_cpu_ms,
// create_cpu_ms), which the disk's waits, lengthened by other work on the
// machine, do not change. BM_AddRatios gives the adds into 1,000 and 3,000
// against the add into an empty store in one go. The certificates are the
// test PKI's a1 certificate with serial numbers of their own, signed again
// with its key. Needs a LUMIDOR_TESTING build (the test PKI and its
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
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "SignerFixtures.h"
#include "platform/certstore.h"
#include "platform/keys.h"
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

// This thread's CPU time: the work of an add, without the disk's waits,
// which other work on the machine lengthens.
double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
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
// back as it was, not timed. The add's time in milliseconds (its CPU time
// in `cpuMs` when given), negative on failure.
double AddOnce(size_t n, size_t which, double* cpuMs = nullptr) {
    HCERTSTORE s = StoreOf(n);
    if (!s) return -1;
    PCCERT_CONTEXT added = nullptr;
    const double t0 = NowMs(), c0 = ThreadCpuMs();
    const bool ok = Add(s, Data().certs[kLargest + which % 64], &added);
    const double ms = NowMs() - t0;
    if (cpuMs) *cpuMs = ThreadCpuMs() - c0;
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
    double cpuTotal = 0;
    for (auto _ : state) {
        double cpuMs = 0;
        const double ms = AddOnce(n, which++, &cpuMs);
        if (ms < 0) {
            state.SkipWithError("an add or its removal failed");
            break;
        }
        cpuTotal += cpuMs;
        state.SetIterationTime(ms / 1e3);
    }
    state.counters["add_cpu_ms"] = state.iterations() ? cpuTotal / (double)state.iterations() : 0;
}
BENCHMARK(BM_AddToStore)->Arg(0)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond)->UseManualTime();

// OpenSSL's writing of the certificate's DER file, as a store writes one of
// its files: a new temporary file, flushed, renamed into place. The time in
// milliseconds (the CPU time in `cpuMs` when given), negative on failure.
double OpensslWriteOnce(size_t which, double* cpuMs = nullptr) {
    Fixture& f = Data();
    const std::vector<uint8_t>& der = f.certs[kLargest + which % 64];
    const std::string path = f.opensslFolder.Path("cert.der"), tmp = path + ".tmp";
    const double t0 = NowMs(), c0 = ThreadCpuMs();
    const unsigned char* p = der.data();
    X509* x = d2i_X509(nullptr, &p, (long)der.size());
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    BIO* bio = fd >= 0 ? BIO_new_fd(fd, BIO_NOCLOSE) : nullptr;
    bool ok = x && bio && i2d_X509_bio(bio, x) == 1 && BIO_flush(bio) == 1 && fsync(fd) == 0;
    BIO_free(bio);
    if (fd >= 0) ok = close(fd) == 0 && ok;
    ok = ok && rename(tmp.c_str(), path.c_str()) == 0;
    const double ms = NowMs() - t0;
    if (cpuMs) *cpuMs = ThreadCpuMs() - c0;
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

// Making a key container (PlatformCreateKeyContainer with a1's key) in a key
// folder of 0 and then of 3,000 containers, the container removed again after
// each, not timed: the key folder's writers take the same lock and sweep as
// the stores'. The folder is filled to the size asked for on first use (the
// sizes come in growing order).
double CreateContainerOnce(size_t n, size_t which, double* cpuMs = nullptr) {
    static const std::vector<uint8_t> p8 = testsupport::Pkcs8Der(Pki("a1.key"));
    static size_t filled = 0;
    for (; filled < n; ++filled) {
        const std::string name = "fill-" + std::to_string(filled);
        if (!PlatformCreateKeyContainer(name.c_str(), 0, p8.data(), (DWORD)p8.size(), nullptr)) return -1;
    }
    const std::string name = "bench-" + std::to_string(which);
    const double t0 = NowMs(), c0 = ThreadCpuMs();
    const bool ok = PlatformCreateKeyContainer(name.c_str(), 0, p8.data(), (DWORD)p8.size(), nullptr);
    const double ms = NowMs() - t0;
    if (cpuMs) *cpuMs = ThreadCpuMs() - c0;
    if (!ok || !PlatformDeleteKeyContainer(name.c_str(), 0)) return -1;
    return ms;
}

void BM_CreateKeyContainer(benchmark::State& state) {
    const auto n = static_cast<size_t>(state.range(0));
    size_t which = 0;
    if (!Data().ok || CreateContainerOnce(n, which++) < 0) {
        state.SkipWithError("the key folder could not be filled");
        return;
    }
    double cpuTotal = 0;
    for (auto _ : state) {
        double cpuMs = 0;
        const double ms = CreateContainerOnce(n, which++, &cpuMs);
        if (ms < 0) {
            state.SkipWithError("a container could not be made or removed");
            break;
        }
        cpuTotal += cpuMs;
        state.SetIterationTime(ms / 1e3);
    }
    state.counters["create_cpu_ms"] = state.iterations() ? cpuTotal / (double)state.iterations() : 0;
}
BENCHMARK(BM_CreateKeyContainer)->Arg(0)->Arg(3000)->Unit(benchmark::kMillisecond)->UseManualTime();

// The goal's figures in one go: the median of 41 adds into each store, in
// turn (so that a slow moment of the disk falls on all three alike), the
// adds into 1,000 and 3,000 against the add into the empty store, and the
// add into the empty store against OpenSSL writing one DER file; in
// wall-clock time and in CPU time.
void BM_AddRatios(benchmark::State& state) {
    if (!Data().ok || !StoreOf(0) || !StoreOf(1000) || !StoreOf(kLargest)) {
        state.SkipWithError("the certificates or the stores could not be made");
        return;
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    // Wall-clock and CPU times of the adds into each store, and of OpenSSL's file.
    const char* names[] = {"0", "1000", "3000", "openssl"};
    double wall[4] = {}, cpu[4] = {};
    for (auto _ : state) {
        std::vector<double> w[4], c[4];
        size_t which = 0;
        for (size_t n : {size_t{0}, size_t{1000}, kLargest}) AddOnce(n, which++);
        bool ok = true;
        for (int i = 0; i < 41 && ok; ++i) {
            int k = 0;
            for (size_t n : {size_t{0}, size_t{1000}, kLargest}) {
                double cpuMs = 0;
                w[k].push_back(AddOnce(n, which++, &cpuMs));
                c[k++].push_back(cpuMs);
            }
            double cpuMs = 0;
            w[3].push_back(OpensslWriteOnce(which++, &cpuMs));
            c[3].push_back(cpuMs);
            for (auto& v : w) ok = ok && v.back() >= 0;
        }
        if (!ok) {
            state.SkipWithError("an add failed");
            break;
        }
        for (int k = 0; k < 4; ++k) {
            wall[k] = median(w[k]);
            cpu[k] = median(c[k]);
        }
    }
    for (int k = 0; k < 3; ++k) {
        state.counters[std::string("add_ms_") + names[k]] = wall[k];
        state.counters[std::string("add_cpu_ms_") + names[k]] = cpu[k];
    }
    state.counters["openssl_der_file_ms"] = wall[3];
    state.counters["openssl_der_file_cpu_ms"] = cpu[3];
    state.counters["add_1000_per_0"] = wall[0] > 0 ? wall[1] / wall[0] : 0;
    state.counters["add_3000_per_0"] = wall[0] > 0 ? wall[2] / wall[0] : 0;
    state.counters["add_cpu_3000_per_0"] = cpu[0] > 0 ? cpu[2] / cpu[0] : 0;
    state.counters["add_0_per_openssl"] = wall[3] > 0 ? wall[0] / wall[3] : 0;
}
BENCHMARK(BM_AddRatios)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
