// The cost of loading the signature library as a whole process: a program
// that loads libmarsibel.so and binds the engine with _LoadAdapter, beside
// one that loads OpenSSL's libcrypto, each started afresh for every
// iteration (load_probe), so the dynamic loader's work is measured and not
// its cache of a library already loaded.
//
//   bench_library_load [benchmark options] [APP_FOLDER ...]
//
// measures the build's application folder, and each other folder given (the
// application folder of another build, to compare two builds in one run).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace {

// Runs the probe with the arguments; false when it cannot be started or
// does not end with status 0.
bool RunProbe(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string probe = LUMIDOR_BENCH_PROBE;
    argv.push_back(probe.data());
    std::vector<std::string> copies = args;
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, probe.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void LoadEach(benchmark::State& state, const std::vector<std::string>& args) {
    for (auto _ : state) {
        if (!RunProbe(args)) {
            state.SkipWithError("the probe failed");
            break;
        }
    }
}

// A process that starts and loads nothing: what every probe pays anyway.
void BM_ProcessOnly(benchmark::State& state) { LoadEach(state, {}); }

void BM_LoadLibcrypto(benchmark::State& state) { LoadEach(state, {"libcrypto.so.3"}); }

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::vector<std::string> folders{LUMIDOR_APP_DIR};
    for (int i = 1; i < argc; ++i) folders.push_back(argv[i]);
    benchmark::RegisterBenchmark("BM_ProcessOnly", BM_ProcessOnly)->UseRealTime();
    benchmark::RegisterBenchmark("BM_LoadLibcrypto", BM_LoadLibcrypto)->UseRealTime();
    for (const std::string& folder : folders) {
        const std::string library = folder + "/libmarsibel.so";
        benchmark::RegisterBenchmark(("BM_LoadLibraryAndAdapter/" + folder).c_str(),
                                     [library, folder](benchmark::State& state) {
                                         LoadEach(state, {library, folder});
                                     })
            ->UseRealTime();
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
