// The library's HTTP/1.0 download of revocation lists: the waiting side
// (GetFile), the worker thread (DownloadThread) and the transfer
// (OvikHttpGetFile).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "marsibel/ResultCodes.h"

// The longest list downloaded is the platform's kCrlMaxDownloadBytes
// (platform/crlfetch.h), which is the HTTP layer's cap on a body.

namespace marsibel {

// The waiter's step and the number of steps before it gives up.
constexpr int kDownloadPollMs = 500;
constexpr int kDownloadMaxPolls = 120;
// The deadline of one transfer: the waiter's whole wait (60 s).
constexpr uint32_t kDownloadDeadlineMs = static_cast<uint32_t>(kDownloadPollMs) * kDownloadMaxPolls;

// The result codes of a download (marsibel/ResultCodes.h):
//   INTERNET_INIT_FAILED   the HTTP client could not be set up
//   CRL_DOWNLOAD_FAILED    transport failure, bad or short body
//   CERT_CRL_FAILED        no length and no DER header
//   SIGNER_CRL_FAILED      status above 300
//   CRL_HTTP_TIMEOUT       no answer in time
//   CRL_HTTP_UNAUTHORISED  not authorised (401, 407)
//   CRL_EXCEPTION          an exception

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

// Downloads url on a worker thread and waits for it (animating the progress
// window when it is shown) for at most `maxPolls` steps of kDownloadPollMs,
// which is also the worker's deadline;
// `pollsUsed`, when given, receives the number of steps waited. 1 with the
// body in *data (malloc'ed, caller frees) and its length; a negative code
// otherwise.
int GetFile(const std::string& url, const std::string& proxy, const std::string& user,
            const std::string& password, uint8_t** data, int32_t* length, int maxPolls = kDownloadMaxPolls,
            int* pollsUsed = nullptr);

// The workers not joined yet (finished ones are joined first).
size_t RunningDownloads();
// Joins every worker, waiting for the transfers still running (each ends by
// its deadline, so this waits no longer than the latest of them). Runs when the library is unloaded or the
// process ends, so that no worker runs on past the library's state.
void StopDownloads();

// One HTTP/1.0 GET, ended by `deadlineMs` from now at the latest
// (CRL_HTTP_TIMEOUT). 1 with the body (malloc'ed) and its length, or a
// negative code.
int OvikHttpGetFile(const std::string& server, const std::string& path, uint32_t port,
                    const char* proxy, uint8_t** data, int32_t* length,
                    uint32_t deadlineMs = kDownloadDeadlineMs);

// Reads a DER header from `size` first bytes: the tag, the content length and
// the header's size; 0 when the header is malformed, truncated, indefinite or
// its length does not fit 31 bits.
int GetDerLength(const uint8_t* bytes, size_t size, uint8_t* tag, uint32_t* contentLength);

}  // namespace marsibel
