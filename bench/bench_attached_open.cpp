// Opening, listing and verifying a large attached signature file the way
// the application does: the file read whole into one block, _SignedDataLoad,
// the counts, the block freed, _BuildSignerInfoList with revocation off,
// the list freed, the message closed.
//
// The file is $LUMIDOR_ATTACHED_FILE when set (made beforehand with
// `openssl cms -sign -nodetach -binary` over the test PKI's a1), else one of
// $LUMIDOR_ATTACHED_MB megabytes (16 when unset) made at start in $TMPDIR.
// Memory is reported as counters: the process's peak resident size and the
// resident size with the message open after the list was built, each as a
// multiple of the file's size. Run one iteration under `/usr/bin/time -v`
// for the whole peak:
//   bench_attached_open --benchmark_min_time=1x
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "marsibel/Messages.h"
#include "platform/message.h"
#include "marsibel/Lists.h"

namespace {

std::string Pki(const std::string& n) { return std::string(LUMIDOR_SOURCE_ROOT) + "/testing/pki/" + n; }

std::string TempDir() {
    const char* t = std::getenv("TMPDIR");
    return t && *t ? t : "/tmp";
}

const std::string& AttachedFile() {
    static const std::string path = [] {
        if (const char* f = std::getenv("LUMIDOR_ATTACHED_FILE"); f && *f) return std::string(f);
        const char* mb = std::getenv("LUMIDOR_ATTACHED_MB");
        const long n = mb && *mb ? std::atol(mb) : 16;
        const std::string dir = TempDir();
        const std::string content = dir + "/bench_attached_open.bin";
        const std::string out = dir + "/bench_attached_open.p7s";
        const std::string make = "head -c " + std::to_string(n) + "M /dev/urandom > " + content +
                                 " && openssl cms -sign -nodetach -binary -outform DER -in " + content +
                                 " -signer " + Pki("a1.pem") + " -inkey " + Pki("a1.key") + " -out " + out +
                                 " >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0) throw std::runtime_error("could not make " + out);
        std::remove(content.c_str());
        return out;
    }();
    return path;
}

// The file in one block, as the application reads it.
BYTE* ReadWhole(const std::string& path, size_t& size) {
    size = 0;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        close(fd);
        return nullptr;
    }
    auto* data = static_cast<BYTE*>(std::calloc((size_t)st.st_size + 1, 1));
    while (data && size < (size_t)st.st_size) {
        ssize_t n = read(fd, data + size, (size_t)st.st_size - size);
        if (n <= 0) break;
        size += (size_t)n;
    }
    close(fd);
    return data;
}

double ResidentBytes() {
    long pages = 0, resident = 0;
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
    return (double)resident * (double)sysconf(_SC_PAGESIZE);
}

double PeakBytes() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (double)u.ru_maxrss * 1024.0;
}

void BM_OpenListVerifyAttached(benchmark::State& state) {
    const std::string& path = AttachedFile();
    double fileSize = 0, openResident = 0;
    for (auto _ : state) {
        size_t size = 0;
        BYTE* bytes = ReadWhole(path, size);
        if (!bytes) {
            state.SkipWithError("cannot read the file");
            return;
        }
        fileSize = (double)size;
        HCRYPTMSG msg = nullptr;
        if (_SignedDataLoad(&msg, bytes, (DWORD)size) < 0 || !msg) {
            std::free(bytes);
            state.SkipWithError("_SignedDataLoad failed");
            return;
        }
        benchmark::DoNotOptimize(_SignedDataGetSignerInfoCount(msg));
        benchmark::DoNotOptimize(_SignedDataGetCertCount(msg));
        benchmark::DoNotOptimize(_SignedDataGetCrlCount(msg));
        std::free(bytes);
        SignerInfoItem* list = nullptr;
        int32_t count = 0;
        // Revocation off: CRL_FLAG_SKIP | CRL_FLAG_OFFLINE, as the page does
        // when the CRL box is not checked.
        const int32_t r = _BuildSignerInfoList(msg, 2, 0x81, 0, &list, &count);
        if (r < 0 || count < 1 || list[0].iSignatureStatus < 0) {
            if (list) _FreeSignerInfoList(list, count);
            CryptMsgClose(msg);
            state.SkipWithError("the signer did not verify");
            return;
        }
        _FreeSignerInfoList(list, count);
        openResident = ResidentBytes();
        CryptMsgClose(msg);
    }
    state.counters["file_MB"] = fileSize / 1e6;
    state.counters["peak_x_file"] = PeakBytes() / fileSize;
    state.counters["open_x_file"] = openResident / fileSize;
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)fileSize);
}
BENCHMARK(BM_OpenListVerifyAttached)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
