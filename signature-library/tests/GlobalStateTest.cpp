// The library's global state under several threads: one provider for the
// process however many threads load a message at once, and a last list URL
// that a thread reads whole while others rewrite it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Asn1oid.h"
#include "marsibel/Messages.h"
#include "marsibel/Revocation.h"
#include "platform/message.h"
#include "testsupport.h"

namespace {

std::atomic<int> g_acquired{0};
std::atomic<int> g_failuresLeft{0};

int32_t SlowAcquire(HCRYPTPROV* out) {
    if (g_failuresLeft.fetch_sub(1) > 0) return -111;
    ++g_acquired;
    // Long enough for every other thread to arrive while this one acquires.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    *out = static_cast<HCRYPTPROV>(0x1000 + g_acquired.load());
    return 0;
}

template <class F>
void OnThreads(int n, F f) {
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i)
        threads.emplace_back([&, i] {
            while (!go.load()) std::this_thread::yield();
            f(i);
        });
    go = true;
    for (auto& t : threads) t.join();
}

}  // namespace

TEST(GlobalState, ThreadsHoldingTheProviderAtOnceShareOne) {
    g_acquired = 0;
    g_failuresLeft = 0;
    Asn1oid::ProviderHolder holder;
    std::vector<HCRYPTPROV> seen(8);
    OnThreads(8, [&](int i) {
        EXPECT_EQ(holder.Hold(SlowAcquire), 0);
        seen[i] = holder.Get();
    });
    EXPECT_EQ(g_acquired.load(), 1) << "one provider acquired, none leaked";
    for (HCRYPTPROV p : seen) EXPECT_EQ(p, holder.Get());

    // A failed acquisition holds nothing and the next caller tries again.
    g_acquired = 0;
    g_failuresLeft = 1;
    Asn1oid::ProviderHolder retried;
    EXPECT_EQ(retried.Hold(SlowAcquire), -111);
    EXPECT_EQ(retried.Get(), 0u);
    EXPECT_EQ(retried.Hold(SlowAcquire), 0);
    EXPECT_NE(retried.Get(), 0u);
    EXPECT_EQ(g_acquired.load(), 1);
}

TEST(GlobalState, MessagesLoadedOnManyThreadsUseTheOneProvider) {
    testsupport::TempProfile profile;
    std::string out;
    testsupport::TempDir dir;
    testsupport::WriteText(dir.Path("doc.txt"), "texto");
    ASSERT_EQ(testsupport::Run("openssl cms -sign -binary -nodetach -in " + testsupport::Quote(dir.Path("doc.txt")) +
                                   " -signer " + testsupport::Quote(testsupport::Pki("a1.pem")) + " -inkey " +
                                   testsupport::Quote(testsupport::Pki("a1.key")) + " -outform DER -out " +
                                   testsupport::Quote(dir.Path("s.p7s")),
                               &out),
              0)
        << out;
    const auto bytes = testsupport::ReadFile(dir.Path("s.p7s"));
    std::vector<HCRYPTPROV> seen(8);
    OnThreads(8, [&](int i) {
        HCRYPTMSG h = nullptr;
        EXPECT_EQ(_SignedDataLoad(&h, bytes.data(), (DWORD)bytes.size()), 0);
        seen[i] = Asn1oid::Provider();
        if (h) CryptMsgClose(h);
    });
    EXPECT_NE(Asn1oid::Provider(), 0u);
    for (HCRYPTPROV p : seen) EXPECT_EQ(p, Asn1oid::Provider());
}

TEST(GlobalState, LastCrlUrlIsReadWholeWhileAnotherThreadRewritesIt) {
    Asn1oid::SetLastCrlUrl("http://a.example/lista-a.crl");
    const char* mine = _GetLastCrlUrl();
    std::thread([] { Asn1oid::SetLastCrlUrl("http://b.example/outra-lista-b.crl"); }).join();
    EXPECT_STREQ(mine, "http://a.example/lista-a.crl") << "the text a caller holds is not rewritten under it";
    EXPECT_STREQ(_GetLastCrlUrl(), "http://b.example/outra-lista-b.crl") << "a new call sees the new text";

    // A writer and readers at full speed: every text read is one of those
    // written, never a mix of two.
    const std::set<std::string> written = {"http://a.example/lista-a.crl", "http://b.example/outra-lista-b.crl",
                                           std::string(259, 'u')};
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop.load(); ++i) {
            auto it = written.begin();
            std::advance(it, i % 3);
            Asn1oid::SetLastCrlUrl(it->c_str());
        }
    });
    OnThreads(4, [&](int) {
        for (int i = 0; i < 20000; ++i) {
            const std::string text = _GetLastCrlUrl();
            if (!written.count(text)) {
                ADD_FAILURE() << "torn text: " << text;
                break;
            }
        }
    });
    stop = true;
    writer.join();
    Asn1oid::SetLastCrlUrl(nullptr);  // as at load, for the tests after this one
}
