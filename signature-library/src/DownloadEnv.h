// What the download and revocation code takes from the rest of the library:
// the log channel, the result-code texts, the proxy settings and a clock.
// Kept behind this small interface so that the download code does not depend
// on how those are held.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace marsibel {

// Logs one event through the library's log channel.
void NetLog(int level, const std::string& function, int code, const std::string& message,
            const std::string& detail);
// The text of a result code.
std::string NetErrorText(int code);
// Logs the platform's last error under the failing platform function's name
// and returns that error.
uint32_t NetLogSystemError(int level, const std::string& function);

struct ProxySettings {
    bool enabled = false;
    std::string host;
    std::string port;
    // "http://" host ":" port when enabled; empty otherwise.
    std::string Text() const { return enabled ? "http://" + host + ":" + port : std::string(); }
};
// A copy of the library's proxy settings as they are now.
ProxySettings CurrentProxySettings();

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
