// Options of a handle: time-outs, the deadline and the low-speed rule, and
// the values that hold for a request.
#include "net/HttpInternal.h"

namespace platform::http {

// Stores time-outs, the deadline and the low-speed rule on whichever handle the caller names, and
// works out which of them hold for a request. Setting a value also raises its set flag, and the
// search goes from request to connection to session and stops at the first raised flag. The
// session answers whether or not its flag is raised, so an untouched time-out comes out as 60000
// ms and an untouched low-speed value as 0. The request must already have its connection and
// session.
DWORD EffectiveTimeout(const Request& r, DWORD Timeouts::*field, bool Timeouts::*set) {
    if (r.timeouts.*set) return r.timeouts.*field;
    if (r.connect->timeouts.*set) return r.connect->timeouts.*field;
    return r.connect->session->timeouts.*field;
}

// The deadline of the request, its connection's or its session's, the
// nearest handle that has one set.
const Timeouts* DeadlineOwner(const Request& r) {
    if (r.timeouts.setDeadline) return &r.timeouts;
    if (r.connect->timeouts.setDeadline) return &r.connect->timeouts;
    return &r.connect->session->timeouts;
}

}  // namespace platform::http

using namespace platform::http;

PLATFORM_API BOOL InternetSetOptionA(HINTERNET hInternet, DWORD dwOption, LPVOID lpBuffer,
                                     DWORD dwBufferLength) {
    auto h = LookupAny(hInternet);
    if (!h) return FALSE;
    if (lpBuffer == nullptr || dwBufferLength < sizeof(DWORD)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD v;
    // Copied rather than read through a cast, since the caller's buffer need not be aligned for a
    // DWORD.
    std::memcpy(&v, lpBuffer, sizeof v);
    switch (dwOption) {
        case INTERNET_OPTION_CONNECT_TIMEOUT: h->timeouts.connect = v; h->timeouts.setConnect = true; return TRUE;
        case INTERNET_OPTION_RECEIVE_TIMEOUT: h->timeouts.receive = v; h->timeouts.setReceive = true; return TRUE;
        case INTERNET_OPTION_SEND_TIMEOUT: h->timeouts.send = v; h->timeouts.setSend = true; return TRUE;
        case INTERNET_OPTION_LOW_SPEED_LIMIT:
            h->timeouts.lowSpeedBytes = v;
            h->timeouts.setLowSpeedBytes = true;
            return TRUE;
        case INTERNET_OPTION_LOW_SPEED_TIME:
            h->timeouts.lowSpeedMs = v;
            h->timeouts.setLowSpeedMs = true;
            return TRUE;
        case INTERNET_OPTION_DEADLINE:
            // The flag goes up even for 0, so a request given 0 has no deadline although its
            // session has one.
            h->timeouts.setDeadline = true;
            h->timeouts.hasDeadline = v != 0;
            // The milliseconds count from this call, not from the start of a transfer: 5000 set on
            // a session ends its transfers five seconds from now, however many there are.
            h->timeouts.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(v);
            return TRUE;
        default: SetLastError(ERROR_INTERNET_INVALID_OPTION); return FALSE;
    }
}

PLATFORM_API BOOL InternetQueryOptionA(HINTERNET hInternet, DWORD dwOption, LPVOID lpBuffer,
                                       LPDWORD lpdwBufferLength) {
    auto h = LookupAny(hInternet);
    if (!h) return FALSE;
    if (lpdwBufferLength == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD v;
    switch (dwOption) {
        // This is the handle's own field, without the search through its parents.
        case INTERNET_OPTION_CONNECT_TIMEOUT: v = h->timeouts.connect; break;
        case INTERNET_OPTION_RECEIVE_TIMEOUT: v = h->timeouts.receive; break;
        case INTERNET_OPTION_SEND_TIMEOUT: v = h->timeouts.send; break;
        default: SetLastError(ERROR_INTERNET_INVALID_OPTION); return FALSE;
    }
    // A null or short buffer still reports the size needed, so a caller can ask for it first.
    if (lpBuffer == nullptr || *lpdwBufferLength < sizeof(DWORD)) {
        *lpdwBufferLength = sizeof(DWORD);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(lpBuffer, &v, sizeof v);
    *lpdwBufferLength = sizeof(DWORD);
    return TRUE;
}
