// The download workers: each download's DownloadThread on a thread of its
// own, owned and joined by the library's one set of workers.
#include "DownloadThread.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <iterator>
#include <list>
#include <stdexcept>
#include <thread>
#include <utility>

#include "Asn1oid.h"
#include "HttpGetFile.h"
#include "LogDispatch.h"
#include "marsibel/ErrorTexts.h"
#include "marsibel/ResultCodes.h"
#include "platform/wininet.h"

namespace marsibel {

namespace {

// The owner of every download worker: each DownloadThread object and its
// thread live here until the thread is joined.
class DownloadWorkers {
public:
    static DownloadWorkers& Instance() {
        static DownloadWorkers workers;
        return workers;
    }
    // OpenSSL is set up before this object is complete, so that its end runs
    // at exit before OpenSSL's own: the workers it joins then (one may run
    // until its deadline) free their per-thread OpenSSL state as they end,
    // which OpenSSL could no longer do once it had ended.
    DownloadWorkers() { OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr); }
    // At exit the running downloads are cancelled first, so that the joins
    // below end at once instead of at each worker's deadline.
    ~DownloadWorkers() {
        PlatformCancelTransfers();
        Stop();
    }

    uint64_t Start(std::unique_ptr<DownloadThread> job) {
        std::list<Worker> finished;
        uint64_t id = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            TakeFinished(finished);
            id = ++last_;
            workers_.emplace_back();
            Worker& w = workers_.back();
            w.id = id;
            w.job = std::move(job);
            w.done = std::make_shared<std::atomic<bool>>(false);
            DownloadThread* run = w.job.get();
            std::shared_ptr<std::atomic<bool>> done = w.done;
            w.thread = std::thread([run, done] {
                run->Execute();
                done->store(true, std::memory_order_release);
            });
        }
        JoinAll(finished);
        return id;
    }

    void Join(uint64_t id) {
        std::list<Worker> mine;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto it = workers_.begin(); it != workers_.end(); ++it)
                if (it->id == id) {
                    mine.splice(mine.end(), workers_, it);
                    break;
                }
        }
        JoinAll(mine);
    }

    size_t Running() {
        std::list<Worker> finished;
        size_t n = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            TakeFinished(finished);
            n = workers_.size();
        }
        JoinAll(finished);
        return n;
    }

    void Stop() {
        std::list<Worker> all;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            all.swap(workers_);
        }
        JoinAll(all);
    }

private:
    struct Worker {
        uint64_t id = 0;
        std::unique_ptr<DownloadThread> job;
        std::shared_ptr<std::atomic<bool>> done;
        std::thread thread;
    };

    void TakeFinished(std::list<Worker>& out) {
        for (auto it = workers_.begin(); it != workers_.end();) {
            auto next = std::next(it);
            if (it->done->load(std::memory_order_acquire)) out.splice(out.end(), workers_, it);
            it = next;
        }
    }

    // Joined outside the lock: a running worker may take until its deadline
    // to end.
    static void JoinAll(std::list<Worker>& workers) {
        for (Worker& w : workers)
            if (w.thread.joinable()) w.thread.join();
        workers.clear();  // the objects go with their threads
    }

    std::mutex mutex_;
    std::list<Worker> workers_;
    uint64_t last_ = 0;
};

}  // namespace

DownloadState::~DownloadState() { std::free(data); }

DownloadThread::DownloadThread(const std::string& url, const std::string& proxy, const std::string& user,
                               const std::string& password, std::shared_ptr<DownloadState> state,
                               uint32_t deadlineMs)
    : url_(url), proxy_(proxy), user_(user), password_(password),
      proxyEnabled_(Asn1oid::Proxy().enabled), state_(std::move(state)),
      deadline_(std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs)) {}

DownloadThread::~DownloadThread() = default;

uint64_t DownloadThread::Start(const std::string& url, const std::string& proxy, const std::string& user,
                               const std::string& password, std::shared_ptr<DownloadState> state,
                               uint32_t deadlineMs) {
    return DownloadWorkers::Instance().Start(
        std::make_unique<DownloadThread>(url, proxy, user, password, std::move(state), deadlineMs));
}

void DownloadThread::Join(uint64_t worker) { DownloadWorkers::Instance().Join(worker); }

size_t RunningDownloads() { return DownloadWorkers::Instance().Running(); }

void StopDownloads() { DownloadWorkers::Instance().Stop(); }

void DownloadThread::Execute() {
    int result = 0;
    uint8_t* data = nullptr;
    int32_t length = 0;
    try {
        // Host, port and path as the platform's URL parser reads them, so
        // that an IPv6 literal ("[::1]:8080") keeps its host and port.
        URL_COMPONENTSA uc{};
        uc.dwStructSize = sizeof uc;
        uc.dwHostNameLength = 1;
        uc.dwUrlPathLength = 1;
        if (!InternetCrackUrlA(url_.c_str(), static_cast<DWORD>(url_.size()), 0, &uc))
            throw std::runtime_error("Erro ao executar InternetCrackUrl " + url_);
        const std::string host(uc.lpszHostName ? uc.lpszHostName : "", uc.dwHostNameLength);
        const std::string path(uc.lpszUrlPath ? uc.lpszUrlPath : "", uc.dwUrlPathLength);
        const uint32_t port = uc.nPort ? uc.nPort : 80;
        // What is left of the deadline set when the worker was made (at
        // least a millisecond: a deadline of 0 would mean none).
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
        const uint32_t leftMs = left.count() < 1 ? 1u : static_cast<uint32_t>(left.count());
        result = OvikHttpGetFile(host, path, port, proxyEnabled_ && !proxy_.empty() ? proxy_.c_str() : nullptr,
                                 &data, &length, leftMs);
        LogEvent(3, "DownloadThread::Execute", result, _ErrorDescription(result), "OvikHttpGetFile");
    } catch (...) {
        LogEvent(0, "DownloadThread::Execute", result::CRL_EXCEPTION, "Exceção tentativa de download", "");
        std::free(data);
        data = nullptr;
        length = 0;
        result = result::CRL_EXCEPTION;
    }
    state_->data = data;
    state_->length = length;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->status.store(result >= 0 ? 1 : result, std::memory_order_release);
    }
    state_->finished.notify_all();
    state_.reset();  // the last holder frees the state and any body nobody took
}

}  // namespace marsibel
