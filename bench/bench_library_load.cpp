// The cost of loading the signature library: a program that loads
// libmarsibel.so and binds the engine with _LoadAdapter, beside one that
// loads OpenSSL's libcrypto, each started afresh for every iteration
// (load_probe), so the dynamic loader's work is measured and not its cache
// of a library already loaded. Two figures of each: Load, the time the
// loading itself took inside the probe, and Process, the whole process from
// its start to its end.
//
//   bench_library_load [benchmark options] [APP_FOLDER ...]
//
// measures the build's application folder, and each other folder given (the
// application folder of another build, to compare two builds in one run).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace {

// Runs the probe with the arguments; the load time it reports, or -1 when it
// cannot be started or does not end with status 0.
double RunProbe(const std::vector<std::string>& args) {
    std::string probe = LUMIDOR_BENCH_PROBE;
    std::vector<std::string> copies = args;
    std::vector<char*> argv{probe.data()};
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, probe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buf[64];
    for (ssize_t n; spawned == 0 && (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::stod(text) / 1e9;
}

void Load(benchmark::State& state, const std::vector<std::string>& args) {
    for (auto _ : state) {
        const double seconds = RunProbe(args);
        if (seconds < 0) {
            state.SkipWithError("the probe failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
}

void Process(benchmark::State& state, const std::vector<std::string>& args) {
    for (auto _ : state) {
        if (RunProbe(args) < 0) {
            state.SkipWithError("the probe failed");
            break;
        }
    }
}

// Both figures of one probe command.
void RegisterBoth(const std::string& name, const std::vector<std::string>& args) {
    benchmark::RegisterBenchmark(("Load/" + name).c_str(), [args](benchmark::State& s) { Load(s, args); })
        ->UseManualTime();
    benchmark::RegisterBenchmark(("Process/" + name).c_str(), [args](benchmark::State& s) { Process(s, args); })
        ->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::vector<std::string> folders{LUMIDOR_APP_DIR};
    for (int i = 1; i < argc; ++i) folders.push_back(argv[i]);
    // A process that loads nothing: what every probe pays anyway.
    benchmark::RegisterBenchmark("Process/Nothing", [](benchmark::State& s) { Process(s, {}); })->UseRealTime();
    RegisterBoth("Libcrypto", {"libcrypto.so.3"});
    for (const std::string& folder : folders)
        RegisterBoth("LibraryAndAdapter:" + folder, {folder + "/libmarsibel.so", folder});
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
