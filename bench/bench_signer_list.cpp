// _BuildSignerInfoList of messages with 50 and 1,000 signers (revocation
// check off, the flags the application passes), without the engine and with
// it bound, beside OpenSSL's CMS_verify of the same message in this process
// with an X509_STORE that holds the same root: like with like. Needs a
// LUMIDOR_TESTING build (the test PKI and its helpers).
//
// The unbound benchmarks are registered first: once a benchmark has bound
// the engine it stays bound for the rest of the run. BM_Ratios measures the
// three figures the goals compare in one go (thread CPU time, the fastest of
// several runs each) and reports them as counters.
#include <benchmark/benchmark.h>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <time.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "marsibel/Lists.h"
#include "marsibel/Messages.h"
#include "marsibel/Settings.h"
#include "platform/certstore.h"
#include "platform/message.h"
#include "SignerFixtures.h"
#include "platform/openssl.h"
#include "testsupport.h"

using testsupport::Pki;

namespace {

namespace ossl = platform::ossl;
using testsupport::ReadCert;
using testsupport::ReadKey;

// The test profile with the test root in ROOT and the intermediate in CA,
// made once for the whole run.
testsupport::TempProfile& Profile() {
    static testsupport::TempProfile* profile = [] {
        auto* p = new testsupport::TempProfile();
        for (const char* store : {"ROOT", "CA"}) {
            HCERTSTORE s = CertOpenSystemStoreA(0, store);
            auto der = testsupport::ReadFile(Pki(std::string(store) == "ROOT" ? "root.der" : "ca.der"));
            CertAddEncodedCertificateToStore(s, X509_ASN_ENCODING, der.data(), (DWORD)der.size(),
                                             CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
            CertCloseStore(s, 0);
        }
        return p;
    }();
    return *profile;
}

// An attached message of `signers` signers over 4 KiB, made in this process
// with OpenSSL: the three holders of the test PKI in turn, each certificate
// and the intermediate once in the message (as repeated re-signing leaves
// it), SHA-256 with signed attributes and a signing time.
struct Message {
    std::vector<uint8_t> bytes;
    explicit Message(int signers) {
        Profile();
        const char* names[] = {"a1", "a3", "company"};
        ossl::X509Ptr certs[3];
        ossl::PkeyPtr keys[3];
        for (int i = 0; i < 3; ++i) {
            certs[i] = ReadCert(Pki(std::string(names[i]) + ".pem"));
            keys[i] = ReadKey(Pki(std::string(names[i]) + ".key"));
            if (!certs[i] || !keys[i]) return;
        }
        ossl::X509Ptr ca = ReadCert(Pki("ca.pem"));
        ossl::X509StackPtr extra(sk_X509_new_null());
        if (!ca || !extra) return;
        sk_X509_push(extra.get(), ca.release());
        const std::string text(4096, 'x');
        ossl::BioPtr content(BIO_new_mem_buf(text.data(), (int)text.size()));
        ossl::CmsPtr cms(CMS_sign(nullptr, nullptr, extra.get(), nullptr, CMS_BINARY | CMS_PARTIAL));
        if (!cms) return;
        for (int i = 0; i < signers; ++i) {
            const unsigned flags = CMS_BINARY | CMS_PARTIAL | (i >= 3 ? CMS_NOCERTS : 0u);
            if (!CMS_add1_signer(cms.get(), certs[i % 3].get(), keys[i % 3].get(), EVP_sha256(), flags)) return;
        }
        if (!CMS_final(cms.get(), content.get(), nullptr, CMS_BINARY)) return;
        unsigned char* der = nullptr;
        int n = i2d_CMS_ContentInfo(cms.get(), &der);
        if (n > 0) bytes.assign(der, der + n);
        OPENSSL_free(der);
    }
};

const Message& MessageOf(int signers) {
    static std::map<int, std::unique_ptr<Message>> made;
    auto& m = made[signers];
    if (!m) m = std::make_unique<Message>(signers);
    return *m;
}

bool g_engineBound = false;

bool BindEngine() {
    if (!g_engineBound) g_engineBound = _LoadAdapter(LUMIDOR_APP_DIR) != 0;
    return g_engineBound;
}

// One list as the application builds it: the file loaded, then chain and
// key usage checked, no revocation; the message closed. Each run starts
// from the bytes, so nothing one list computed serves the next. False when
// the list is not what the message holds.
bool ListOnce(const std::vector<uint8_t>& bytes, int signers) {
    HCRYPTMSG h = nullptr;
    if (_SignedDataLoad(&h, bytes.data(), (DWORD)bytes.size()) != 0) return false;
    SignerInfoItem* list = nullptr;
    int32_t count = 0;
    _BuildSignerInfoList(h, 2, 0x81, 0, &list, &count);
    bool ok = list && count == signers;
    for (int32_t i = 0; ok && i < count; ++i) ok = list[i].iSignatureStatus == 1 && list[i].iChainStatus == 0;
    if (list) _FreeSignerInfoList(list, count);
    CryptMsgClose(h);
    return ok;
}

// OpenSSL's check of every signer, its signature and its chain anchored in
// the test root: the message parsed, then CMS_verify, each run.
struct OpensslPeer {
    ossl::X509StorePtr store{X509_STORE_new()};
    const std::vector<uint8_t>& bytes;
    explicit OpensslPeer(const std::vector<uint8_t>& message) : bytes(message) {
        ossl::X509Ptr root = ReadCert(Pki("root.pem"));
        if (!store || !root || !X509_STORE_add_cert(store.get(), root.get())) store.reset();
        // The test holders' certificates are not S/MIME ones; the list does
        // not ask for a purpose either.
        if (store) X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);
    }
    bool VerifyOnce() {
        const unsigned char* p = bytes.data();
        ossl::CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, (long)bytes.size()));
        bool ok = store && cms && CMS_verify(cms.get(), nullptr, store.get(), nullptr, nullptr, CMS_BINARY) == 1;
        ERR_clear_error();
        return ok;
    }
};

void BM_List(benchmark::State& state, bool engine) {
    const int signers = (int)state.range(0);
    const Message& m = MessageOf(signers);
    if (engine && !BindEngine()) return state.SkipWithError("the engine does not load");
    if (!engine && g_engineBound) return state.SkipWithError("the engine is already bound in this run");
    if (m.bytes.empty()) return state.SkipWithError("the message was not made");
    for (auto _ : state)
        if (!ListOnce(m.bytes, signers)) state.SkipWithError("the message does not load or a signer is not valid");
}

void BM_BuildSignerInfoList(benchmark::State& state) { BM_List(state, false); }
BENCHMARK(BM_BuildSignerInfoList)->Arg(50)->Arg(1000)->Unit(benchmark::kMillisecond);

// The same list without the chain check, to see what the chain costs.
void BM_BuildSignerInfoListNoChain(benchmark::State& state) {
    const Message& m = MessageOf((int)state.range(0));
    if (m.bytes.empty()) return state.SkipWithError("the message was not made");
    for (auto _ : state) {
        HCRYPTMSG h = nullptr;
        if (_SignedDataLoad(&h, m.bytes.data(), (DWORD)m.bytes.size()) != 0)
            return state.SkipWithError("the message does not load");
        SignerInfoItem* list = nullptr;
        int32_t count = 0;
        _BuildSignerInfoList(h, 0x82, 0x81, 0, &list, &count);
        _FreeSignerInfoList(list, count);
        CryptMsgClose(h);
    }
}
BENCHMARK(BM_BuildSignerInfoListNoChain)->Arg(50)->Unit(benchmark::kMillisecond);

void BM_OpensslCmsVerify(benchmark::State& state) {
    OpensslPeer peer(MessageOf((int)state.range(0)).bytes);
    for (auto _ : state)
        if (!peer.VerifyOnce()) state.SkipWithError("CMS_verify failed");
}
BENCHMARK(BM_OpensslCmsVerify)->Arg(50)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_BuildSignerInfoListEngine(benchmark::State& state) { BM_List(state, true); }
BENCHMARK(BM_BuildSignerInfoListEngine)->Arg(50)->Arg(1000)->Unit(benchmark::kMillisecond);

double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The fastest of `runs` runs of `once`, in milliseconds of thread CPU time;
// negative when a run failed.
template <typename F>
double Fastest(int runs, F&& once) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const double start = ThreadCpuMs();
        if (!once()) return -1;
        best = std::min(best, ThreadCpuMs() - start);
    }
    return best;
}

// The goals' figures in one go, with the engine bound: the lists of 50 and
// of 1,000 against CMS_verify of the same messages, and the list of 1,000
// against the list of 50.
void BM_Ratios(benchmark::State& state) {
    if (!BindEngine()) return state.SkipWithError("the engine does not load");
    const Message& m50 = MessageOf(50);
    const Message& m1000 = MessageOf(1000);
    OpensslPeer peer(m50.bytes);
    OpensslPeer peer1000(m1000.bytes);
    double list50 = 0, list1000 = 0, cms50 = 0, cms1000 = 0;
    for (auto _ : state) {
        cms50 = Fastest(15, [&] { return peer.VerifyOnce(); });
        list50 = Fastest(15, [&] { return ListOnce(m50.bytes, 50); });
        cms1000 = Fastest(5, [&] { return peer1000.VerifyOnce(); });
        list1000 = Fastest(5, [&] { return ListOnce(m1000.bytes, 1000); });
        if (cms50 <= 0 || list50 <= 0 || cms1000 <= 0 || list1000 <= 0) state.SkipWithError("a run failed");
    }
    state.counters["cms50_ms"] = cms50;
    state.counters["list50_ms"] = list50;
    state.counters["cms1000_ms"] = cms1000;
    state.counters["list1000_ms"] = list1000;
    state.counters["list50_per_cms50"] = cms50 > 0 ? list50 / cms50 : 0;
    state.counters["list1000_per_cms1000"] = cms1000 > 0 ? list1000 / cms1000 : 0;
    state.counters["list1000_per_list50"] = list50 > 0 ? list1000 / list50 : 0;
}
BENCHMARK(BM_Ratios)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
