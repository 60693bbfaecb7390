// The waiting side of a revocation-list download (GetFile): a worker started
// for the URL, waited for step by step with the progress window animated.
#include "Download.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>

#include "DownloadClock.h"
#include "DownloadThread.h"
#include "LibraryWindows.h"
#include "LogDispatch.h"
#include "marsibel/ResultCodes.h"
#include "platform/wininet.h"

namespace marsibel {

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
            LogSystemError(0, "InternetCrackUrl");
            LogEvent(0, "GetFile", result::INTERNET_INIT_FAILED, "Exceção",
                   "Exceção - Erro ao executar InternetCrackUrl " + url);
            return result::INTERNET_INIT_FAILED;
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
        if (status == 0) return result::CRL_HTTP_TIMEOUT;
        DownloadThread::Join(worker);
        if (status > 0 && state->data) {
            *data = state->data;
            *length = state->length;
            state->data = nullptr;
            return status;
        }
        return status > 0 ? result::CRL_DOWNLOAD_FAILED : status;
    } catch (const std::exception& e) {
        LogEvent(0, "GetFile", result::CRL_EXCEPTION, "Exceção", std::string("Exceção - ") + e.what());
        return result::CRL_EXCEPTION;
    }
}

}  // namespace marsibel
