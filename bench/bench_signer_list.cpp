// _BuildSignerInfoList of a message with 50 signers (revocation check off),
// beside `openssl cms -verify -noverify` of the same file, timed in-process
// around the command. Needs a LUMIDOR_TESTING build (the test PKI and its
// helpers).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "marsibel/Lists.h"
#include "marsibel/Messages.h"
#include "platform/certstore.h"
#include "platform/message.h"
#include "testsupport.h"

using testsupport::Pki;
using testsupport::Quote;

namespace {

constexpr int kSigners = 50;

struct Fixture {
    testsupport::TempProfile profile;
    std::string file;
    std::vector<uint8_t> bytes;
    Fixture() {
        for (const char* store : {"ROOT", "CA"}) {
            HCERTSTORE s = CertOpenSystemStoreA(0, store);
            auto der = testsupport::ReadFile(Pki(std::string(store) == "ROOT" ? "root.der" : "ca.der"));
            CertAddEncodedCertificateToStore(s, X509_ASN_ENCODING, der.data(), (DWORD)der.size(),
                                             CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
            CertCloseStore(s, 0);
        }
        std::string doc = profile.Path("doc.txt");
        testsupport::WriteText(doc, std::string(4096, 'x'));
        std::string cur = profile.Path("s0.p7");
        const char* keys[] = {"a1", "a3", "company"};
        testsupport::Run("openssl cms -sign -binary -nodetach -in " + Quote(doc) + " -signer " + Quote(Pki("a1.pem")) +
                         " -inkey " + Quote(Pki("a1.key")) + " -certfile " + Quote(Pki("ca.pem")) +
                         " -outform DER -out " + Quote(cur));
        for (int i = 1; i < kSigners; ++i) {
            std::string next = profile.Path("s" + std::to_string(i) + ".p7");
            std::string k = keys[i % 3];
            // A certificate already in the message is not added again.
            std::string nocerts = i >= 3 ? " -nocerts" : "";
            testsupport::Run("openssl cms -resign -binary -nodetach" + nocerts + " -inform DER -in " + Quote(cur) + " -signer " +
                             Quote(Pki(k + ".pem")) + " -inkey " + Quote(Pki(k + ".key")) + " -outform DER -out " +
                             Quote(next));
            cur = next;
        }
        file = cur;
        bytes = testsupport::ReadFile(cur);
    }
};

// CPU time (user and system) of the finished child processes so far, in
// milliseconds: the OpenSSL figures are whole processes, so on a loaded
// machine their CPU time is the fair comparison with our CPU column.
double ChildCpuMs() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// Runs the command once per iteration and reports its CPU time a run.
void RunCommand(benchmark::State& state, const std::string& cmd) {
    const double before = ChildCpuMs();
    for (auto _ : state) {
        if (testsupport::Run(cmd) != 0) state.SkipWithError("the command failed");
    }
    state.counters["child_cpu_ms"] = (ChildCpuMs() - before) / static_cast<double>(state.iterations());
}

Fixture& Data() {
    static Fixture f;
    return f;
}

void BM_BuildSignerInfoList50(benchmark::State& state) {
    Fixture& f = Data();
    HCRYPTMSG h = nullptr;
    if (_SignedDataLoad(&h, f.bytes.data(), (DWORD)f.bytes.size()) != 0) {
        state.SkipWithError("the message does not load");
        return;
    }
    for (auto _ : state) {
        SignerInfoItem* list = nullptr;
        int32_t count = 0;
        _BuildSignerInfoList(h, 2, 0x81, 0, &list, &count);
        if (count != kSigners) state.SkipWithError("wrong signer count");
        _FreeSignerInfoList(list, count);
    }
    CryptMsgClose(h);
}
BENCHMARK(BM_BuildSignerInfoList50)->Unit(benchmark::kMillisecond);

// The same list without the chain check, to see what the chain costs.
void BM_BuildSignerInfoList50NoChain(benchmark::State& state) {
    Fixture& f = Data();
    HCRYPTMSG h = nullptr;
    if (_SignedDataLoad(&h, f.bytes.data(), (DWORD)f.bytes.size()) != 0) {
        state.SkipWithError("the message does not load");
        return;
    }
    for (auto _ : state) {
        SignerInfoItem* list = nullptr;
        int32_t count = 0;
        _BuildSignerInfoList(h, 0x82, 0x81, 0, &list, &count);
        _FreeSignerInfoList(list, count);
    }
    CryptMsgClose(h);
}
BENCHMARK(BM_BuildSignerInfoList50NoChain)->Unit(benchmark::kMillisecond);

void BM_OpensslCmsVerifyNoverify50(benchmark::State& state) {
    Fixture& f = Data();
    RunCommand(state, "openssl cms -verify -noverify -inform DER -in " + Quote(f.file) + " -out /dev/null");
}
BENCHMARK(BM_OpensslCmsVerifyNoverify50)->Unit(benchmark::kMillisecond);

// OpenSSL with its chain check on (anchored in the test root), as the list
// checks each signer's chain.
void BM_OpensslCmsVerify50(benchmark::State& state) {
    Fixture& f = Data();
    RunCommand(state, "openssl cms -verify -purpose any -CAfile " + Quote(Pki("root.pem")) + " -certfile " +
                          Quote(Pki("ca.pem")) + " -inform DER -in " + Quote(f.file) + " -out /dev/null");
}
BENCHMARK(BM_OpensslCmsVerify50)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
