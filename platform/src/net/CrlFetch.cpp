// The shared rules of fetching a revocation list (see crlfetch.h).
#include "platform/crlfetch.h"

#include <algorithm>
#include <ctime>

namespace {

// Upper limit in bytes for one InternetReadFile call, and so for what is read between two checks
// of the deadline.
constexpr DWORD kReadStep = 4096;

// Milliseconds on the monotonic clock, so setting the system time does not move a deadline. 5 s
// and 250,000,000 ns give 5250. The values mean nothing as a date.
uint64_t NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1'000'000;
}

// The longest wait allowed now: the time-out, or what is left of the
// deadline when that is less; 0 when the deadline has passed.
DWORD WaitBudget(DWORD timeoutMs, const CRL_FETCH_DEADLINE* deadline) {
    // An endMs of 0 stands for no deadline, just as a null pointer does. With a time-out of 30000
    // and 1200 ms left, the result is 1200.
    if (deadline == nullptr || deadline->endMs == 0) return timeoutMs;
    uint64_t now = NowMs();
    if (now >= deadline->endMs) return 0;
    return static_cast<DWORD>(std::min<uint64_t>(timeoutMs, deadline->endMs - now));
}

// The waits of the next call, and the deadline itself on the request: a
// time-out only bounds the time between two bytes, so a server that keeps
// sending a byte now and then is stopped by the deadline inside the call.
void SetWaits(HINTERNET request, DWORD ms, bool connect, const CRL_FETCH_DEADLINE* deadline) {
    // The connect time-out is left alone for body reads, where the request has already been sent.
    if (connect) InternetSetOptionA(request, INTERNET_OPTION_CONNECT_TIMEOUT, &ms, sizeof ms);
    InternetSetOptionA(request, INTERNET_OPTION_SEND_TIMEOUT, &ms, sizeof ms);
    InternetSetOptionA(request, INTERNET_OPTION_RECEIVE_TIMEOUT, &ms, sizeof ms);
    if (deadline != nullptr && deadline->endMs != 0) {
        uint64_t now = NowMs();
        // A value of 0 would switch the deadline off in InternetSetOptionA, so a deadline that has
        // already passed is sent as 1 ms.
        DWORD left = now >= deadline->endMs ? 1 : static_cast<DWORD>(std::min<uint64_t>(deadline->endMs - now, 0xFFFFFFFFu));
        InternetSetOptionA(request, INTERNET_OPTION_DEADLINE, &left, sizeof left);
    }
}

bool Passed(const CRL_FETCH_DEADLINE* deadline) {
    return deadline != nullptr && deadline->endMs != 0 && NowMs() >= deadline->endMs;
}

}  // namespace

PLATFORM_API void CrlFetchSetDeadline(CRL_FETCH_DEADLINE* deadline, DWORD ms) {
    // Stores the end as an absolute time, so one deadline can be shared by the send and all the
    // reads, each getting only what the earlier calls left over.
    if (deadline) deadline->endMs = ms == 0 ? 0 : NowMs() + ms;
}

PLATFORM_API BOOL CrlFetchRequestFlags(INTERNET_SCHEME scheme, DWORD baseFlags, LPDWORD flags) {
    if (flags == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The scheme alone decides the secure flag: it is removed for HTTP and added for HTTPS,
    // whatever baseFlags held. On failure *flags is not written.
    switch (scheme) {
        case INTERNET_SCHEME_HTTP: *flags = baseFlags & ~INTERNET_FLAG_SECURE; return TRUE;
        case INTERNET_SCHEME_HTTPS: *flags = baseFlags | INTERNET_FLAG_SECURE; return TRUE;
        default: SetLastError(ERROR_INTERNET_UNRECOGNIZED_SCHEME); return FALSE;
    }
}

PLATFORM_API BOOL CrlFetchParseLength(LPCSTR text, DWORD size, uint64_t cap, uint64_t* length) {
    // 20 digits are enough for the largest uint64_t, 18446744073709551615. Signs, blanks and empty
    // text are refused, and the text needs no NUL.
    if (text == nullptr || size == 0 || size > 20) return FALSE;
    uint64_t v = 0;
    for (DWORD i = 0; i < size; ++i) {
        if (text[i] < '0' || text[i] > '9') return FALSE;
        uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        // Tests before multiplying, as the product could wrap. With v = 1844674407370955161, a
        // next digit of 5 still fits, but 6 lowers the limit to 1844674407370955160 and is
        // refused.
        if (v > (UINT64_MAX - digit) / 10) return FALSE;
        v = v * 10 + digit;
    }
    if (v > cap) return FALSE;
    if (length) *length = v;
    return TRUE;
}

PLATFORM_API CRL_FETCH_RESULT CrlFetchSend(HINTERNET request, DWORD timeoutMs, const CRL_FETCH_DEADLINE* deadline) {
    DWORD budget = WaitBudget(timeoutMs, deadline);
    // With no time left, the request is not sent at all.
    if (budget == 0) {
        SetLastError(ERROR_INTERNET_TIMEOUT);
        return CRL_FETCH_PAST_DEADLINE;
    }
    SetWaits(request, budget, true, deadline);
    if (!HttpSendRequestA(request, nullptr, 0, nullptr, 0)) {
        // The wait may have been shortened to fit the deadline, so the clock decides whether the
        // failure was the deadline or the platform.
        if (Passed(deadline)) return CRL_FETCH_PAST_DEADLINE;
        return CRL_FETCH_PLATFORM_FAILURE;
    }
    return CRL_FETCH_OK;
}

PLATFORM_API CRL_FETCH_RESULT CrlFetchCheckResponse(HINTERNET request, uint64_t cap, LPDWORD status,
                                                    uint64_t* length) {
    DWORD code = 0, size = sizeof code;
    if (!HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &code, &size, nullptr))
        return CRL_FETCH_PLATFORM_FAILURE;
    // Stored before the status is judged, so the caller also gets the code of a refused answer.
    if (status) *status = code;
    if (code == HTTP_STATUS_DENIED || code == HTTP_STATUS_PROXY_AUTH_REQ) return CRL_FETCH_AUTH_REQUIRED;
    if (code != HTTP_STATUS_OK) return CRL_FETCH_BAD_STATUS;
    char text[32];
    DWORD textSize = sizeof text;
    if (!HttpQueryInfoA(request, HTTP_QUERY_CONTENT_LENGTH, text, &textSize, nullptr)) {
        // A value too long for the buffer is no length of a list either.
        if (GetLastError() == ERROR_INSUFFICIENT_BUFFER) return CRL_FETCH_BAD_LENGTH;
        // A missing header has its own result, which lets the caller tell an answer of unknown
        // length from an invalid one.
        return GetLastError() == ERROR_HTTP_HEADER_NOT_FOUND ? CRL_FETCH_NO_LENGTH : CRL_FETCH_PLATFORM_FAILURE;
    }
    uint64_t v = 0;
    if (!CrlFetchParseLength(text, textSize, cap, &v)) return CRL_FETCH_BAD_LENGTH;
    if (length) *length = v;
    return CRL_FETCH_OK;
}

PLATFORM_API CRL_FETCH_RESULT CrlFetchReadBody(HINTERNET request, BYTE* into, uint64_t want, uint64_t* got,
                                               DWORD timeoutMs, const CRL_FETCH_DEADLINE* deadline) {
    uint64_t total = 0;
    CRL_FETCH_RESULT result = CRL_FETCH_OK;
    while (total < want) {
        // Worked out anew for each step, because the time left shrinks as the body arrives. A want
        // of 10000 is read in steps of at most 4096, 4096 and 1808 when each is filled.
        DWORD budget = WaitBudget(timeoutMs, deadline);
        if (budget == 0) {
            SetLastError(ERROR_INTERNET_TIMEOUT);
            result = CRL_FETCH_PAST_DEADLINE;
            break;
        }
        SetWaits(request, budget, false, deadline);
        DWORD n = 0;
        DWORD step = static_cast<DWORD>(std::min<uint64_t>(kReadStep, want - total));
        if (!InternetReadFile(request, into + total, step, &n)) {
            result = Passed(deadline) ? CRL_FETCH_PAST_DEADLINE : CRL_FETCH_PLATFORM_FAILURE;
            break;
        }
        // A successful read of 0 bytes is the end of the body, reached here before want.
        if (n == 0) {
            result = CRL_FETCH_SHORT_BODY;
            break;
        }
        total += n;
    }
    // Set on failure too, so the caller knows how many bytes of into are filled.
    if (got) *got = total;
    return result;
}
