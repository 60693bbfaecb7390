// _CoSignEx of a large attached signature under AD-RB 2.3 through the real
// engine, beside openssl cms -resign of the same file with the same key.
//
// The original is an attached signature made by OpenSSL over the file named
// by LUMIDOR_BENCH_COSIGN_FILE, or over a 1 GiB file of random bytes made
// (and removed) in a private folder under /tmp. The co-signer is a short-lived
// A1 certificate of the test PKI's a1 key, imported into a temporary profile
// with its chain; the library's chain and revocation work are off (0x80,
// 0x80), the engine's own chain test and policy work are not. For peak
// memory, run one benchmark per process under /usr/bin/time -v with
// --benchmark_filter=BM_CoSignEx$ and LUMIDOR_BENCH_COSIGN_ORIGINAL naming
// an attached signature made beforehand (otherwise the OpenSSL run that makes
// it sets the peak), and time openssl cms -resign on its own.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "marsibel/Messages.h"
#include "marsibel/Revocation.h"
#include "marsibel/Settings.h"
#include "marsibel/Signing.h"
#include "platform/certstore.h"
#include "platform/message.h"

namespace {

std::string g_dir, g_content, g_original, g_appDir;
const std::string g_pki = std::string(LUMIDOR_SOURCE_ROOT) + "/testing/pki/";
PCCERT_CONTEXT g_cert = nullptr;

std::string Q(const std::string& s) { return "'" + s + "'"; }

bool Sh(const std::string& cmd) { return std::system(("bash -c " + Q(cmd) + " > /dev/null 2>&1").c_str()) == 0; }

using bench::Mapped;

using bench::WriteFileWhole;

bool SetUp() {
    const std::string tool = Q(g_appDir + "/lumidor-certstore");
    const std::string d = g_dir;
    if (!Sh("set -e; nb=$(date -u -d \"-1 day\" +%Y%m%d%H%M%SZ); na=$(date -u -d \"+300 days\" +%Y%m%d%H%M%SZ); " +
            g_pki + "issue-cert.sh " + d + " cossignatario --key " + g_pki + "a1.key --subject " +
            "\"/C=BR/O=ICP-Brasil Teste/CN=FULANO DE TAL:12345678901\" --policy 2.16.76.1.2.1.99 " +
            "--eku clientAuth,emailProtection --not-before $nb --not-after $na; echo x > " + d + "/pass; " +
            "openssl pkcs12 -export -in " + d + "/cossignatario.pem -inkey " + d + "/cossignatario.key -certfile " +
            g_pki + "ca.pem -passout file:" + d + "/pass -out " + d + "/c.p12; " + tool + " import-root " + g_pki +
            "root.pem < /dev/null; " + tool + " import " + d + "/c.p12 --password-file " + d +
            "/pass --no-protect < /dev/null"))
        return false;
    HCERTSTORE my = CertOpenSystemStoreA(0, "MY");
    if (!my) return false;
    g_cert = CertFindCertificateInStore(my, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_A, "FULANO DE TAL", nullptr);
    CertCloseStore(my, 0);
    if (!g_cert || _LoadAdapter(g_appDir.c_str()) != 1) return false;
    _SetPolicyId("AD-RB");
    _SetPolicyVersion("2.3");
    if (std::filesystem::exists(g_original)) return true;
    return Sh("openssl cms -sign -binary -nodetach -md sha256 -in " + g_content + " -signer " + g_pki +
              "company.pem -inkey " + g_pki + "company.key -certfile " + g_pki + "ca.pem -outform DER -out " +
              g_original);
}

// As the application does it: the signature file read and loaded into a
// message, its bytes released once the message holds them, the message
// co-signed, the result written.
void BM_CoSignEx(benchmark::State& state) {
    for (auto _ : state) {
        HCRYPTMSG h = nullptr;
        size_t fileSize = 0;
        {
            Mapped file(g_original);
            fileSize = file.size;
            if (!file.data || _SignedDataLoad(&h, file.data, (DWORD)file.size) != 0) {
                state.SkipWithError("_SignedDataLoad failed");
                break;
            }
        }
        BYTE* out = nullptr;
        int32_t len = 0;
        // The application's one authenticated attribute: the signing time.
        CRYPT_ATTRIBUTE signingTime{};
        if (_CreateSigningTimeAttr(&signingTime, "") != 0) {
            CryptMsgClose(h);
            state.SkipWithError("no signing-time attribute");
            break;
        }
        const auto t0 = std::chrono::steady_clock::now();
        int32_t r = _CoSignEx(h, g_cert, &signingTime, 1, nullptr, 0, CHAIN_FLAG_SKIP,
                              CRL_FLAG_SKIP, FALSE, &out, &len);
        const auto t1 = std::chrono::steady_clock::now();
        if (r != 1) {
            _DestroySigningTimeAttr(signingTime);
            CryptMsgClose(h);
            state.SkipWithError(("_CoSignEx gave " + std::to_string(r)).c_str());
            break;
        }
        WriteFileWhole(g_dir + "/cosigned.p7s", out, (size_t)len);
        state.counters["cosign_ms"] = std::chrono::duration<double, std::milli>(t1 - t0).count();
        free(out);
        _DestroySigningTimeAttr(signingTime);
        CryptMsgClose(h);
        state.SetBytesProcessed(state.bytes_processed() + (int64_t)fileSize);
    }
}
BENCHMARK(BM_CoSignEx)->Unit(benchmark::kMillisecond)->Iterations(1);

double ChildCpuMs() {
    struct rusage ru {};
    getrusage(RUSAGE_CHILDREN, &ru);
    return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000.0 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1000.0;
}

void BM_OpensslResign(benchmark::State& state) {
    const double before = ChildCpuMs();
    for (auto _ : state) {
        if (!Sh("openssl cms -resign -binary -nodetach -md sha256 -inform DER -in " + g_original + " -signer " +
                g_dir + "/cossignatario.pem -inkey " + g_dir + "/cossignatario.key -outform DER -out " + g_dir +
                "/resigned.p7s")) {
            state.SkipWithError("openssl failed");
            break;
        }
    }
    state.counters["child_cpu_ms"] = (ChildCpuMs() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_OpensslResign)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    char self[4096] = {};
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 1;
    g_appDir = std::filesystem::path(self).parent_path().parent_path().string() + "/app";
    char tmpl[] = "/tmp/lumidor-bench-cosign-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    g_dir = tmpl;
    for (const char* sub : {"/data", "/config", "/run"}) std::filesystem::create_directories(g_dir + sub);
    setenv("XDG_DATA_HOME", (g_dir + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (g_dir + "/config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (g_dir + "/run").c_str(), 1);
    setenv("HOME", g_dir.c_str(), 1);
    setenv("LUMIDOR_MACHINE_ROOT", (g_dir + "/machine").c_str(), 1);
    g_original = g_dir + "/original.p7s";
    // A signature made beforehand, so that the peak memory of this process
    // is not that of the OpenSSL run that makes it.
    if (const char* original = getenv("LUMIDOR_BENCH_COSIGN_ORIGINAL"); original && *original) g_original = original;

    const char* given = getenv("LUMIDOR_BENCH_COSIGN_FILE");
    if (given && *given) {
        g_content = given;
    } else {
        g_content = g_dir + "/content.bin";
        std::vector<uint8_t> chunk(1 << 20);
        RAND_bytes(chunk.data(), (int)chunk.size());
        std::ofstream out(g_content, std::ios::binary);
        for (int i = 0; i < 1024; ++i) out.write((const char*)chunk.data(), (std::streamsize)chunk.size());
    }
    int rc = 1;
    if (SetUp()) {
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        rc = 0;
    } else {
        fprintf(stderr, "bench_cosign: could not set up the co-signer and the original\n");
    }
    if (g_cert) CertFreeCertificateContext(g_cert);
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
    return rc;
}
