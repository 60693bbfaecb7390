// _Sign of a large file, attached and detached, as the application does it:
// the file read whole into memory, signed, the signature file written.
//
// The content is the file named by LUMIDOR_BENCH_SIGN_FILE, or a 64 MiB file
// of random bytes made (and removed) in a private folder under /tmp. The
// signer is the test PKI's a1 certificate with its key in a key container of
// a temporary profile; chain and revocation work are switched off
// (chainFlags 0x80, crlFlags 0x80), so the figures are those of hashing,
// signing and encoding. For peak memory, run one benchmark per process under
// /usr/bin/time -v with --benchmark_filter=BM_SignAttached$ (and so on).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "marsibel/Signing.h"
#include "platform/certstore.h"
#include "platform/hashprov.h"
#include "platform/keys.h"

namespace {

std::string g_dir;
std::string g_file;
bool g_madeFile = false;
PCCERT_CONTEXT g_cert = nullptr;

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The whole file in one block (not zero-filled first), as the application
// reads it.
std::unique_ptr<uint8_t[]> ReadFileWhole(const std::string& path, size_t& size) {
    size = 0;
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return nullptr;
    struct stat st {};
    fstat(fd, &st);
    std::unique_ptr<uint8_t[]> data(new uint8_t[(size_t)st.st_size + 1]);
    while (size < (size_t)st.st_size) {
        ssize_t n = read(fd, data.get() + size, (size_t)st.st_size - size);
        if (n <= 0) break;
        size += (size_t)n;
    }
    close(fd);
    return data;
}

using bench::WriteFileWhole;

bool SetUpSigner() {
    std::string pki = std::string(LUMIDOR_SOURCE_ROOT) + "/testing/pki/";
    auto pem = ReadAll(pki + "a1.key");
    BIO* bio = BIO_new_mem_buf(pem.data(), (int)pem.size());
    EVP_PKEY* k = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!k) return false;
    PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(k);
    std::vector<uint8_t> der((size_t)i2d_PKCS8_PRIV_KEY_INFO(p8, nullptr));
    unsigned char* p = der.data();
    i2d_PKCS8_PRIV_KEY_INFO(p8, &p);
    PKCS8_PRIV_KEY_INFO_free(p8);
    EVP_PKEY_free(k);
    if (!PlatformCreateKeyContainer("bench", 0, der.data(), (DWORD)der.size(), nullptr)) return false;
    auto cert = ReadAll(pki + "a1.der");
    g_cert = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, cert.data(), (DWORD)cert.size());
    if (!g_cert) return false;
    std::u16string container = u"bench", prov;
    for (const char* c = LUMIDOR_KEY_PROVIDER_A; *c; ++c) prov += (char16_t)*c;
    CRYPT_KEY_PROV_INFO info{};
    info.pwszContainerName = (LPWSTR)container.c_str();
    info.pwszProvName = (LPWSTR)prov.c_str();
    info.dwProvType = PROV_RSA_AES;
    info.dwKeySpec = AT_KEYEXCHANGE;
    return CertSetCertificateContextProperty(g_cert, CERT_KEY_PROV_INFO_PROP_ID, 0, &info) != 0;
}

using bench::Mapped;

// The time spent in _Sign alone and in writing the signature file, beside
// the whole iteration (reading, signing, writing).
void Split(benchmark::State& state, std::chrono::steady_clock::time_point t0, std::chrono::steady_clock::time_point t1) {
    const auto t2 = std::chrono::steady_clock::now();
    state.counters["sign_ms"] = std::chrono::duration<double, std::milli>(t1 - t0).count();
    state.counters["write_ms"] = std::chrono::duration<double, std::milli>(t2 - t1).count();
}

// One timed _Sign of the bytes, its result written out as the application
// would; false (the benchmark marked failed) when it does not sign.
bool SignTimed(benchmark::State& state, const BYTE* data, size_t size, BOOL detached) {
    BYTE* out = nullptr;
    int32_t len = 0;
    const auto t0 = std::chrono::steady_clock::now();
    int32_t r = _Sign(g_cert, data, (int32_t)size, "", detached, CHAIN_FLAG_SKIP, CRL_FLAG_SKIP, FALSE, &out, &len);
    const auto t1 = std::chrono::steady_clock::now();
    if (r != 1) {
        state.SkipWithError(("_Sign gave " + std::to_string(r)).c_str());
        return false;
    }
    WriteFileWhole(g_dir + "/signed.p7s", out, (size_t)len);
    Split(state, t0, t1);
    free(out);
    state.SetBytesProcessed(state.bytes_processed() + (int64_t)size);
    return true;
}

void SignFile(benchmark::State& state, BOOL detached, bool mapped) {
    for (auto _ : state) {
        std::unique_ptr<uint8_t[]> copy;
        std::unique_ptr<Mapped> map;
        const uint8_t* data;
        size_t size;
        if (mapped) {
            map = std::make_unique<Mapped>(g_file);
            data = map->data;
            size = map->size;
        } else {
            copy = ReadFileWhole(g_file, size);
            data = copy.get();
        }
        if (!SignTimed(state, data, size, detached)) break;
    }
}

// As the application does it now: the file mapped and brought in in 20
// steps (its reading progress), then signed from the mapping.
void BM_SignAttachedAppMapped(benchmark::State& state) {
    for (auto _ : state) {
        Mapped map(g_file);
        const size_t step = std::max<size_t>(map.size / 20, 1);
        for (size_t done = 0; done < map.size; done += step) {
            const size_t from = done / 4096 * 4096;
            madvise(const_cast<uint8_t*>(map.data) + from, std::min(map.size, done + step) - from,
                    22 /* MADV_POPULATE_READ */);
        }
        if (!SignTimed(state, map.data, map.size, FALSE)) break;
    }
}
BENCHMARK(BM_SignAttachedAppMapped)->Unit(benchmark::kMillisecond)->Iterations(1);

double ChildCpuMs() {
    struct rusage ru {};
    getrusage(RUSAGE_CHILDREN, &ru);
    return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000.0 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1000.0;
}

// OpenSSL's figures on the same file, beside ours: the hashing alone, and
// an attached signature with the same key and digest.
void RunOpenssl(benchmark::State& state, const std::string& args) {
    const double before = ChildCpuMs();
    for (auto _ : state) {
        if (std::system(("openssl " + args + " > /dev/null 2>&1").c_str()) != 0) {
            state.SkipWithError("openssl failed");
            break;
        }
    }
    state.counters["child_cpu_ms"] = (ChildCpuMs() - before) / static_cast<double>(state.iterations());
}
void BM_OpensslDgstSha1(benchmark::State& state) { RunOpenssl(state, "dgst -sha1 '" + g_file + "'"); }
void BM_OpensslCmsSignNodetach(benchmark::State& state) {
    const std::string pki = std::string(LUMIDOR_SOURCE_ROOT) + "/testing/pki/";
    RunOpenssl(state, "cms -sign -nodetach -binary -md sha1 -outform DER -signer '" + pki + "a1.pem' -inkey '" + pki +
                          "a1.key' -in '" + g_file + "' -out '" + g_dir + "/openssl.p7s'");
}
BENCHMARK(BM_OpensslDgstSha1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OpensslCmsSignNodetach)->Unit(benchmark::kMillisecond)->Iterations(1);

// Read whole into memory, as the application read a file to sign before.
void BM_SignAttached(benchmark::State& state) { SignFile(state, FALSE, false); }
void BM_SignDetached(benchmark::State& state) { SignFile(state, TRUE, false); }
// Mapped: the content is not copied before signing.
void BM_SignAttachedMapped(benchmark::State& state) { SignFile(state, FALSE, true); }
void BM_SignDetachedMapped(benchmark::State& state) { SignFile(state, TRUE, true); }
BENCHMARK(BM_SignAttached)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SignDetached)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SignAttachedMapped)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SignDetachedMapped)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    char tmpl[] = "/tmp/lumidor-bench-sign-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    g_dir = tmpl;
    std::string data = g_dir + "/data";
    std::filesystem::create_directories(data);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (g_dir + "/config").c_str(), 1);
    setenv("HOME", g_dir.c_str(), 1);

    const char* given = getenv("LUMIDOR_BENCH_SIGN_FILE");
    if (given && *given) {
        g_file = given;
    } else {
        g_file = g_dir + "/content.bin";
        std::vector<uint8_t> chunk(1 << 20);
        RAND_bytes(chunk.data(), (int)chunk.size());
        std::ofstream out(g_file, std::ios::binary);
        for (int i = 0; i < 64; ++i) out.write((const char*)chunk.data(), (std::streamsize)chunk.size());
        g_madeFile = true;
    }
    int rc = 1;
    if (SetUpSigner()) {
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        rc = 0;
    } else {
        fprintf(stderr, "bench_sign: could not set up the signer\n");
    }
    if (g_cert) CertFreeCertificateContext(g_cert);
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);  // the generated content and the signature with it
    return rc;
}
