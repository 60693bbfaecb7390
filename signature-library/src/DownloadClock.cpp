// The download clock: real waits, or a test clock's with the time they
// stand for added to the monotonic clock.
#include "DownloadClock.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>

namespace marsibel {

namespace {
std::mutex g_mutex;
SleepFunction g_sleep;
// The waits of test clocks, in milliseconds, added to the real clock.
std::atomic<int64_t> g_virtualMs{0};

// With a test clock set: waits on it, moves the virtual clock on and answers
// true; without one answers false and the caller waits for real.
bool TestClockWait(std::chrono::milliseconds ms) {
    SleepFunction fn;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        fn = g_sleep;
    }
    if (!fn) return false;
    fn(ms);
    g_virtualMs.fetch_add(ms.count(), std::memory_order_relaxed);
    return true;
}
}  // namespace

void NetSleep(std::chrono::milliseconds ms) {
    if (!TestClockWait(ms)) std::this_thread::sleep_for(ms);
}

void NetWaitStep(std::chrono::milliseconds ms, std::mutex& m, std::condition_variable& cv,
                 const std::function<bool()>& done) {
    if (TestClockWait(ms)) return;
    std::unique_lock<std::mutex> lock(m);
    cv.wait_for(lock, ms, done);
}

std::chrono::steady_clock::time_point NetNow() {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(g_virtualMs.load(std::memory_order_relaxed));
}

SleepFunction SetNetSleepForTests(SleepFunction fn) {
    std::lock_guard<std::mutex> lock(g_mutex);
    SleepFunction old = std::move(g_sleep);
    g_sleep = std::move(fn);
    return old;
}

}  // namespace marsibel
