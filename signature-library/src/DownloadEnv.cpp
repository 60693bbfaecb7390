// The download code's view of the library: log channel, code texts, proxy
// settings and clock.
//
// TEMPORARY: the library's log dispatcher, code texts and global settings are
// not in the tree yet; until they land, events go only to the test sink, code
// texts are empty and the proxy is off. Replace the bodies of NetLog,
// NetErrorText, NetLogSystemError and CurrentProxySettings with calls into
// them.
#include "DownloadEnv.h"

#include "platform/wintypes.h"

#include <mutex>
#include <thread>

namespace marsibel {

namespace {
std::mutex g_mutex;
NetLogSink g_sink;
SleepFunction g_sleep;
}  // namespace

void NetLog(int level, const std::string& function, int code, const std::string& message,
            const std::string& detail) {
    NetLogSink sink;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        sink = g_sink;
    }
    if (sink) sink(level, function, code, message, detail);
}

std::string NetErrorText(int /*code*/) { return std::string(); }

uint32_t NetLogSystemError(int level, const std::string& function) {
    uint32_t err = GetLastError();
    NetLog(level, function, static_cast<int>(err), std::string(), "FormatMessage");
    return err;
}

ProxySettings CurrentProxySettings() { return ProxySettings{}; }

void SetNetLogSinkForTests(NetLogSink sink) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_sink = std::move(sink);
}

void NetSleep(std::chrono::milliseconds ms) {
    SleepFunction fn;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        fn = g_sleep;
    }
    if (fn) fn(ms);
    else std::this_thread::sleep_for(ms);
}

SleepFunction SetNetSleepForTests(SleepFunction fn) {
    std::lock_guard<std::mutex> lock(g_mutex);
    SleepFunction old = std::move(g_sleep);
    g_sleep = std::move(fn);
    return old;
}

}  // namespace marsibel
