// The policy engine's built-in data: building the list document from its
// table, decoding it into the rules, choosing a policy by root, and the
// diagnostic log's writes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/winbase.h"
#include "policy/IcpPoliciesContainer.h"
#include "policy/LpaCades.h"
#include "utils/CryptoLog.h"
#include "x509/X509Certificate.h"

namespace {

// The list object is made anew in each iteration, so its construction and destruction are timed
// along with GetRules.
void BM_DecodeListAndBuildRules(benchmark::State& state) {
    for (auto _ : state) {
        LpaCades list;
        benchmark::DoNotOptimize(list.GetRules().size());
    }
}
BENCHMARK(BM_DecodeListAndBuildRules);

// The root is read and decoded, the container fetched and the time built before the loop, which
// leaves GetFromRoot and its status holder as the timed work.
void BM_ChoosePolicyByRoot(benchmark::State& state) {
    std::string path = std::string(LUMIDOR_SOURCE_ROOT) + "/testing/pki/root.der";
    std::ifstream in(path, std::ios::binary);
    std::string der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    X509Certificate root;
    StatusHolder status;
    root.DecodeBuffer(&status, reinterpret_cast<const BYTE*>(der.data()), (DWORD)der.size());
    IcpPoliciesContainer& container = IcpPoliciesContainer::GetInstance();
    // A fixed moment, midnight on 1 January 2026, keeps the choice of policy from depending on the
    // day the benchmark runs.
    SYSTEMTIME st{};
    st.wYear = 2026;
    st.wMonth = 1;
    st.wDay = 1;
    FILETIME ft{};
    SystemTimeToFileTime(&st, &ft);
    Utils::DateTime time(ft);
    for (auto _ : state) {
        const PolicyRule* rule = nullptr;
        StatusHolder s;
        container.GetFromRoot(&s, "AD-RB", time, &root, &rule);
        benchmark::DoNotOptimize(rule);
    }
}
BENCHMARK(BM_ChoosePolicyByRoot);

// The folder carries the process id, so runs side by side do not share a log. It is made on each
// call of this function and removed at its end, after Detach, all outside the timed loop.
void BM_LogWrite(benchmark::State& state) {
    std::string dir = std::filesystem::temp_directory_path() / ("bench-log-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir + "/Ovik");
    std::ofstream(dir + "/Ovik/Pelorin.txt").close();
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    CryptoLog log;
    log.Open();
    for (auto _ : state) log.Write("Status[Code=1|At=IcpPoliciesContainer::GetFromRoot(123)]");
    log.Detach();
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_LogWrite);

}  // namespace

BENCHMARK_MAIN();
