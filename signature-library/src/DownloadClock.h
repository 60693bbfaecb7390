// The download clock: the waits of the download waiter and of the revocation
// retries, and the time the downloads' deadlines are measured on, which
// tests replace to record the waits and shorten them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace marsibel {

// The clock of the download waiter and of the retry waits: every wait goes
// through it, so that tests can record the waits and shorten them.
using SleepFunction = std::function<void(std::chrono::milliseconds)>;
void NetSleep(std::chrono::milliseconds ms);
// One step of a waiter: `ms`, or less when `done` becomes true (checked under
// `m` and signalled through `cv`). With a test clock the step is the test
// clock's wait, as NetSleep's.
void NetWaitStep(std::chrono::milliseconds ms, std::mutex& m, std::condition_variable& cv,
                 const std::function<bool()>& done);
// The download clock's time: the monotonic clock, moved on by every wait of
// a test clock by the wait's whole length (a test clock shortens the waits
// but not the time they stand for), so that deadlines measured on it hold
// under a test clock as they do in use.
std::chrono::steady_clock::time_point NetNow();
// Replaces the clock (an empty function restores the real one); returns the
// previous one.
SleepFunction SetNetSleepForTests(SleepFunction fn);

}  // namespace marsibel
