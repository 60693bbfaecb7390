// VerifyRevocation against a list of 100,000 entries (about 4 MB), made at
// start into a temporary folder and signed with the test CA's key; beside it
// the decoding of the same list into a CRL context and the time that
// `openssl crl -noout` takes to parse the file.
#include "BenchSupport.h"
#include "CrlChecks.h"

#include "platform/certstore.h"

#include <benchmark/benchmark.h>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int kEntries = 100000;

std::string Pki(const std::string& name) { return std::string(LUMIDOR_SOURCE_ROOT) + "/testing/pki/" + name; }

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Fixture {
    std::string dir, crlPath;
    std::vector<uint8_t> crl;
    PCCRL_CONTEXT context = nullptr;
    PCCERT_CONTEXT notListed = nullptr;

    Fixture() {
        dir = (std::filesystem::temp_directory_path() / ("bench_revocation." + std::to_string(getpid()))).string();
        std::filesystem::create_directories(dir);
        crlPath = dir + "/big.crl";
        FILE* kf = std::fopen(Pki("ca.key").c_str(), "r");
        EVP_PKEY* key = PEM_read_PrivateKey(kf, nullptr, nullptr, nullptr);
        std::fclose(kf);
        FILE* cf = std::fopen(Pki("ca.pem").c_str(), "r");
        X509* ca = PEM_read_X509(cf, nullptr, nullptr, nullptr);
        std::fclose(cf);
        X509_CRL* x = X509_CRL_new();
        X509_CRL_set_version(x, 1);
        X509_CRL_set_issuer_name(x, X509_get_subject_name(ca));
        ASN1_TIME* now = ASN1_TIME_set(nullptr, time(nullptr));
        ASN1_TIME* next = ASN1_TIME_set(nullptr, time(nullptr) + 86400 * 30);
        X509_CRL_set1_lastUpdate(x, now);
        X509_CRL_set1_nextUpdate(x, next);
        bench::AddRevokedSerials(x, kEntries, now);
        X509_CRL_sort(x);
        X509_CRL_sign(x, key, EVP_sha256());
        unsigned char* der = nullptr;
        int len = i2d_X509_CRL(x, &der);
        crl.assign(der, der + len);
        OPENSSL_free(der);
        std::ofstream(crlPath, std::ios::binary).write(reinterpret_cast<const char*>(crl.data()), len);
        ASN1_TIME_free(now);
        ASN1_TIME_free(next);
        X509_CRL_free(x);
        X509_free(ca);
        EVP_PKEY_free(key);

        context = CertCreateCRLContext(X509_ASN_ENCODING, crl.data(), static_cast<DWORD>(crl.size()));
        auto a1 = ReadAll(Pki("a1.der"));
        notListed = CertCreateCertificateContext(X509_ASN_ENCODING, a1.data(), static_cast<DWORD>(a1.size()));
        std::fprintf(stderr, "list: %d entries, %zu bytes, %s\n", kEntries, crl.size(), crlPath.c_str());
    }
    ~Fixture() {
        if (context) CertFreeCRLContext(context);
        if (notListed) CertFreeCertificateContext(notListed);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

Fixture& Get() {
    static Fixture f;
    return f;
}

// The verdict for a certificate that is not listed (every entry compared).
void BM_VerifyRevocation(benchmark::State& state) {
    Fixture& f = Get();
    if (!f.context) {
        state.SkipWithError("the list did not decode");
        return;
    }
    FILETIME when{};
    for (auto _ : state) benchmark::DoNotOptimize(marsibel::VerifyRevocation(f.context, f.notListed, &when));
}
BENCHMARK(BM_VerifyRevocation)->Unit(benchmark::kMillisecond);

// Decoding the list into a CRL context.
void BM_CertCreateCRLContext(benchmark::State& state) {
    Fixture& f = Get();
    for (auto _ : state) {
        PCCRL_CONTEXT c = CertCreateCRLContext(X509_ASN_ENCODING, f.crl.data(), static_cast<DWORD>(f.crl.size()));
        benchmark::DoNotOptimize(c);
        if (c) CertFreeCRLContext(c);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.crl.size()));
}
BENCHMARK(BM_CertCreateCRLContext)->Unit(benchmark::kMillisecond);

// `openssl crl -noout` on the same file (a whole process, wall-clock time).
void BM_OpensslCrlNoout(benchmark::State& state) {
    Fixture& f = Get();
    std::string cmd = "openssl crl -inform DER -noout -in '" + f.crlPath + "'";
    for (auto _ : state) {
        int rc = std::system(cmd.c_str());
        if (rc != 0) {
            state.SkipWithError("openssl crl failed");
            break;
        }
    }
}
BENCHMARK(BM_OpensslCrlNoout)->Unit(benchmark::kMillisecond)->UseRealTime();

// OpenSSL's own decoding of the list in this process, for comparison.
void BM_OpensslD2iCrl(benchmark::State& state) {
    Fixture& f = Get();
    for (auto _ : state) {
        const unsigned char* p = f.crl.data();
        X509_CRL* x = d2i_X509_CRL(nullptr, &p, static_cast<long>(f.crl.size()));
        benchmark::DoNotOptimize(x);
        X509_CRL_free(x);
    }
}
BENCHMARK(BM_OpensslD2iCrl)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
