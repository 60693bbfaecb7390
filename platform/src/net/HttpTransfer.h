// Private to the HTTP layer: the transfer driver, run on the caller's thread
// by HttpSendRequestA (until the headers are in) and InternetReadFile (until
// body bytes are buffered).
#pragma once

#include "net/HttpInternal.h"

namespace platform::http {

// Runs the transfer until `ready()` holds or it ends. False with the last
// error set on a time-out (no progress for the receive time-out, or the
// deadline passed).
template <typename Pred>
bool Drive(Request& r, Pred ready) {
    DWORD recvTimeout = std::max(EffectiveTimeout(r, &Timeouts::receive, &Timeouts::setReceive),
                                 EffectiveTimeout(r, &Timeouts::send, &Timeouts::setSend));
    const Timeouts* owner = DeadlineOwner(r);
    const bool hasDeadline = owner->hasDeadline;
    const auto deadline = owner->deadline;
    while (!ready() && !r.done) {
        if (g_cancelled.load(std::memory_order_acquire)) {
            SetLastError(ERROR_INTERNET_OPERATION_CANCELLED);
            return false;
        }
        if (hasDeadline && std::chrono::steady_clock::now() >= deadline) {
            SetLastError(ERROR_INTERNET_TIMEOUT);
            return false;
        }
        int running = 0;
        CURLMcode mc = curl_multi_perform(r.multi, &running);
        if (mc != CURLM_OK) {
            r.done = true;
            r.result = CURLE_FAILED_INIT;
            break;
        }
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(r.multi, &queued)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == r.easy) {
                r.done = true;
                r.result = msg->data.result;
            }
        }
        if (ready() || r.done) break;
        auto idle = std::chrono::steady_clock::now() - r.lastProgress;
        auto idleMs = std::chrono::duration_cast<std::chrono::milliseconds>(idle).count();
        if (idleMs >= static_cast<long long>(recvTimeout)) {
            SetLastError(ERROR_INTERNET_TIMEOUT);
            return false;
        }
        long long waitMs = std::min<long long>(100, recvTimeout - idleMs);
        if (hasDeadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            waitMs = std::min<long long>(waitMs, left.count());
        }
        curl_multi_poll(r.multi, nullptr, 0, static_cast<int>(std::max<long long>(waitMs, 1)), nullptr);
    }
    return true;
}

}  // namespace platform::http
