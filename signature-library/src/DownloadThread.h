// One download's worker (DownloadThread), the state it shares with its
// waiter, and the library's download workers that own and join them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Download.h"

namespace marsibel {

// Shared by the waiter and the worker; whoever releases it last frees it
// (and the body, unless it was handed on).
struct DownloadState {
    ~DownloadState();
    std::atomic<int32_t> status{0};  // 0 running; 1 done; negative: failed
    uint8_t* data = nullptr;         // malloc'ed body
    int32_t length = 0;
    // Signalled when the status is set, so that the waiter need not sleep out
    // its step once the worker has ended.
    std::mutex mutex;
    std::condition_variable finished;
};

// One download's worker. Start takes copies of the texts, a hold on the
// state and the deadline of the transfer (milliseconds from now, by which
// Execute returns whatever the server does) and runs Execute on a thread of
// the library's download workers,
// which own the object and its thread: a finished worker is joined (by its
// waiter, or by the next download when the waiter gave up first), and
// StopDownloads joins those still running. Nothing is detached and nothing
// frees itself.
class DownloadThread {
public:
    DownloadThread(const std::string& url, const std::string& proxy, const std::string& user,
                   const std::string& password, std::shared_ptr<DownloadState> state,
                   uint32_t deadlineMs = kDownloadDeadlineMs);
    ~DownloadThread();
    // Starts the worker; the number by which its waiter joins it (Join).
    static uint64_t Start(const std::string& url, const std::string& proxy, const std::string& user,
                          const std::string& password, std::shared_ptr<DownloadState> state,
                          uint32_t deadlineMs = kDownloadDeadlineMs);
    // Joins the worker when it has set its status (it is then at its end);
    // otherwise it stays with the download workers.
    static void Join(uint64_t worker);
    void Execute();

private:
    std::string url_, proxy_, user_, password_;
    bool proxyEnabled_;
    std::shared_ptr<DownloadState> state_;
    std::chrono::steady_clock::time_point deadline_;
};

// The workers not joined yet (finished ones are joined first).
size_t RunningDownloads();
// Joins every worker, waiting for the transfers still running (each ends by
// its deadline, so this waits no longer than the latest of them). Runs when the library is unloaded or the
// process ends, so that no worker runs on past the library's state.
void StopDownloads();

}  // namespace marsibel
