// The HTTP/1.0 download of revocation lists on a worker thread.
#include "Download.h"

#include "DownloadEnv.h"
#include "Loaddlgdavro.h"

#include "platform/crlfetch.h"
#include "platform/dervalues.h"
#include "platform/wininet.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <list>
#include <stdexcept>
#include <thread>
#include <vector>

namespace marsibel {

namespace {

constexpr const char* kUserAgent = "OvikClientHttpDLL";
constexpr DWORD kRequestFlags = 0x84400000u;  // reload, no cache write, keep connection
constexpr DWORD kDerProbeBytes = 10;

// A download failure of the platform: its time-out becomes the download
// time-out, everything else a failed download; the platform's number goes to
// the log.
int PlatformFailure(const char* function) {
    DWORD err = GetLastError();
    NetLog(0, "OvikHttpGetFile", static_cast<int>(err), function, "GetLastError=" + std::to_string(err));
    return err == ERROR_INTERNET_TIMEOUT ? kDownloadTimeout : kDownloadFailed;
}

struct Handles {
    HINTERNET session = nullptr, connection = nullptr, request = nullptr;
    ~Handles() {
        if (request) InternetCloseHandle(request);
        if (connection) InternetCloseHandle(connection);
        if (session) InternetCloseHandle(session);
    }
};

}  // namespace

DownloadState::~DownloadState() { std::free(data); }

int GetDerLength(const uint8_t* bytes, size_t size, uint8_t* tag, uint32_t* contentLength) {
    if (size < 2) return 0;
    *tag = bytes[0];
    if ((bytes[0] & 0x1F) == 0x1F) return 0;  // multi-byte tags are no list header
    // The length octets as they stand (a server's list need not be minimal).
    der::Header h;
    if (der::ReadHeader(bytes, size, true, h) != der::Error::None || h.indefinite) return 0;
    if (h.headerSize > 6 || h.length > 0x7FFFFFFFu) return 0;  // more than 4 length bytes, or too long
    *contentLength = static_cast<uint32_t>(h.length);
    return static_cast<int>(h.headerSize);
}

int OvikHttpGetFile(const std::string& server, const std::string& path, uint32_t port,
                    const char* proxy, uint8_t** data, int32_t* length, uint32_t deadlineMs) {
    *data = nullptr;
    *length = 0;
    try {
        // The whole transfer ends by its deadline, however the server
        // trickles: the platform honours it inside every wait.
        CRL_FETCH_DEADLINE deadline{};
        CrlFetchSetDeadline(&deadline, deadlineMs == 0 ? 1 : deadlineMs);
        Handles h;
        bool viaProxy = proxy != nullptr && *proxy != '\0';
        h.session = InternetOpenA(kUserAgent, viaProxy ? INTERNET_OPEN_TYPE_PROXY : INTERNET_OPEN_TYPE_DIRECT,
                                  viaProxy ? proxy : nullptr, nullptr, 0);
        if (!h.session) {
            PlatformFailure("InternetOpenA");
            return kDownloadInitFailed;
        }
        h.connection = InternetConnectA(h.session, server.c_str(), static_cast<INTERNET_PORT>(port & 0xFFFF), "", "",
                                        INTERNET_SERVICE_HTTP, 0, 0);
        if (!h.connection) {
            PlatformFailure("InternetConnectA");
            return kDownloadInitFailed;
        }
        LPCSTR accept[] = {"*/*", nullptr};
        h.request = HttpOpenRequestA(h.connection, "GET", path.c_str(), "HTTP/1.0", "", accept, kRequestFlags, 0);
        if (!h.request) {
            PlatformFailure("HttpOpenRequestA");
            return kDownloadInitFailed;
        }
        // Time-outs, status, Content-Length and a complete body follow the
        // platform's rules of fetching a list.
        if (CrlFetchSend(h.request, kCrlFetchTimeoutMs, &deadline) != CRL_FETCH_OK)
            return PlatformFailure("HttpSendRequestA");

        uint64_t announcedLength = 0;
        std::vector<uint8_t> head;
        switch (CrlFetchCheckResponse(h.request, kCrlMaxDownloadBytes, nullptr, &announcedLength)) {
            case CRL_FETCH_OK: break;
            case CRL_FETCH_AUTH_REQUIRED: return kDownloadNotAuthorised;
            case CRL_FETCH_BAD_STATUS: return kDownloadHttpStatus;
            case CRL_FETCH_BAD_LENGTH:
                NetLog(0, "OvikHttpGetFile", kDownloadFailed, NetErrorText(kDownloadFailed), "Content-Length");
                return kDownloadFailed;
            case CRL_FETCH_NO_LENGTH: {
                // No length: take it from the DER header of the body.
                head.resize(kDerProbeBytes);
                uint64_t got = 0;
                CRL_FETCH_RESULT probe =
                    CrlFetchReadBody(h.request, head.data(), kDerProbeBytes, &got, kCrlFetchTimeoutMs, &deadline);
                if (probe != CRL_FETCH_OK && probe != CRL_FETCH_SHORT_BODY) return PlatformFailure("InternetReadFile");
                head.resize(static_cast<size_t>(got));
                uint8_t tag = 0;
                uint32_t contentLength = 0;
                int headerSize = GetDerLength(head.data(), head.size(), &tag, &contentLength);
                if (head.size() < kDerProbeBytes || headerSize == 0 || tag != 0x30) return kDownloadNotAList;
                uint64_t total = uint64_t{contentLength} + static_cast<uint64_t>(headerSize);
                if (total > kCrlMaxDownloadBytes) {
                    NetLog(0, "OvikHttpGetFile", kDownloadFailed, NetErrorText(kDownloadFailed),
                           "DER length " + std::to_string(total));
                    return kDownloadFailed;
                }
                announcedLength = total;
                if (head.size() > total) head.resize(static_cast<size_t>(total));
                break;
            }
            default: return PlatformFailure("HttpQueryInfoA");
        }
        int32_t announced = static_cast<int32_t>(announcedLength);

        // One byte more than the data, zeroed, as every buffer of the library.
        uint8_t* block = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(announced) + 1, 1));
        if (!block) return kDownloadFailed;
        if (!head.empty()) std::memcpy(block, head.data(), head.size());
        DWORD filled = static_cast<DWORD>(head.size());
        // Never past the announced length; the rest of a longer body is left unread.
        uint64_t got = 0;
        CRL_FETCH_RESULT read = CrlFetchReadBody(h.request, block + filled, static_cast<DWORD>(announced) - filled,
                                                 &got, kCrlFetchTimeoutMs, &deadline);
        if (read != CRL_FETCH_OK && read != CRL_FETCH_SHORT_BODY) {
            std::free(block);
            return PlatformFailure("InternetReadFile");
        }
        filled += static_cast<DWORD>(got);
        if (read == CRL_FETCH_SHORT_BODY) {
            NetLog(0, "OvikHttpGetFile", kDownloadFailed, NetErrorText(kDownloadFailed),
                   "Recebidos " + std::to_string(filled) + " de " + std::to_string(announced) + " bytes");
            std::free(block);
            return kDownloadFailed;
        }
        *data = block;
        *length = announced;
        return 1;
    } catch (const std::exception& e) {
        NetLog(0, "OvikHttpGetFile", kDownloadException, NetErrorText(kDownloadException),
               std::string("Exceção - ") + e.what());
        return kDownloadException;
    } catch (...) {
        return kDownloadException;
    }
}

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

DownloadThread::DownloadThread(const std::string& url, const std::string& proxy, const std::string& user,
                               const std::string& password, std::shared_ptr<DownloadState> state,
                               uint32_t deadlineMs)
    : url_(url), proxy_(proxy), user_(user), password_(password),
      proxyEnabled_(CurrentProxySettings().enabled), state_(std::move(state)),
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
        NetLog(3, "DownloadThread::Execute", result, NetErrorText(result), "OvikHttpGetFile");
    } catch (...) {
        NetLog(0, "DownloadThread::Execute", kDownloadException, "Exceção tentativa de download", "");
        std::free(data);
        data = nullptr;
        length = 0;
        result = kDownloadException;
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

int GetFile(const std::string& url, const std::string& proxy, const std::string& user,
            const std::string& password, uint8_t** data, int32_t* length, int maxPolls, int* pollsUsed) {
    *data = nullptr;
    *length = 0;
    if (pollsUsed) *pollsUsed = 0;
    std::shared_ptr<DownloadState> state;
    try {
        URL_COMPONENTSA uc{};
        uc.dwStructSize = sizeof uc;
        uc.dwHostNameLength = 1;
        uc.dwUrlPathLength = 1;
        if (!InternetCrackUrlA(url.c_str(), static_cast<DWORD>(url.size()), 0, &uc)) {
            NetLogSystemError(0, "InternetCrackUrl");
            NetLog(0, "GetFile", kDownloadInitFailed, "Exceção",
                   "Exceção - Erro ao executar InternetCrackUrl " + url);
            return kDownloadInitFailed;
        }
        state = std::make_shared<DownloadState>();
        // The worker's deadline is the waiter's whole wait: once the waiter
        // has given up, nobody wants the list, and a worker still reading
        // would hold the end of the process (which joins it).
        const int polls = maxPolls < 1 ? 1 : maxPolls;
        const uint32_t deadlineMs = static_cast<uint32_t>(polls) * static_cast<uint32_t>(kDownloadPollMs);
        const uint64_t worker = DownloadThread::Start(url, proxy, user, password, state, deadlineMs);

        int waits = 0;
        DownloadState& st = *state;
        while (st.status.load(std::memory_order_acquire) == 0 && waits < maxPolls) {
            NetWaitStep(std::chrono::milliseconds(kDownloadPollMs), st.mutex, st.finished,
                        [&st] { return st.status.load(std::memory_order_acquire) != 0; });
            ++waits;
            if (pollsUsed) *pollsUsed = waits;
            AnimateVerifyProgress();
        }
        int status = state->status.load(std::memory_order_acquire);
        // The worker that gave up waiting stays with the download workers,
        // which join it once it ends; one that has ended is joined here.
        if (status == 0) return kDownloadTimeout;
        DownloadThread::Join(worker);
        if (status > 0 && state->data) {
            *data = state->data;
            *length = state->length;
            state->data = nullptr;
            return status;
        }
        return status > 0 ? kDownloadFailed : status;
    } catch (const std::exception& e) {
        NetLog(0, "GetFile", kDownloadException, "Exceção", std::string("Exceção - ") + e.what());
        return kDownloadException;
    }
}

}  // namespace marsibel
