// The HTTP client's transfers over libcurl's multi interface: sending a
// request and reading its answer, driven on the caller's thread.
//
// HttpSendRequestA runs the transfer until the headers of the final answer
// are in; InternetReadFile runs it until some body bytes are buffered. The
// write callback pauses the transfer when the buffer holds kBufferHigh
// bytes, so memory stays bounded whatever the server sends. Time-outs: the
// connect time-out is libcurl's; the receive and send time-outs are the
// longest time without any progress; the deadline bounds every wait of the
// transfer, progress or not, so that a server sending a byte now and then
// cannot hold the caller beyond it; the low-speed rule is libcurl's. At exit
// every transfer is cancelled (the progress callback aborts it and the waits
// stop), so that a download thread the process joins as it ends lets it end
// at once.
#include "net/HttpHandles.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/wininet.h"
#include "platform/wintypes.h"

namespace platform::http {

namespace {

// Runs an HTTP exchange on the caller's thread, with the request object as the state shared by the
// public calls and libcurl's callbacks. Sending sets up the transfer and drives it until the
// headers are done; reading drains the buffer and drives again when it is empty. During a drive
// the callbacks fill in headers, body bytes and the time of last progress, which the loop tests to
// decide whether to stop, wait or time out. One process-wide flag cancels the transfers. The
// buffer limit here is counted in unread bytes.
constexpr size_t kBufferHigh = 256 * 1024;

// Set at exit (PlatformCancelTransfers): every transfer stops.
std::atomic<bool> g_cancelled{false};

// libcurl's progress callback: a nonzero answer aborts the transfer.
int ProgressCallback(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // This stops a transfer while libcurl is at work inside one call; the loop in Drive tests the
    // same flag between calls.
    return g_cancelled.load(std::memory_order_acquire) ? 1 : 0;
}


// Several libcurl codes share one error, and a code not listed becomes an internal error. Among
// those is CURLE_FAILED_INIT, which Drive records when the multi handle itself fails.
DWORD MapCurlError(CURLcode code) {
    switch (code) {
        case CURLE_OK: return ERROR_SUCCESS;
        case CURLE_OPERATION_TIMEDOUT: return ERROR_INTERNET_TIMEOUT;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return ERROR_INTERNET_NAME_NOT_RESOLVED;
        case CURLE_COULDNT_CONNECT: return ERROR_INTERNET_CANNOT_CONNECT;
        case CURLE_UNSUPPORTED_PROTOCOL: return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
        case CURLE_URL_MALFORMAT: return ERROR_INTERNET_INVALID_URL;
        case CURLE_TOO_MANY_REDIRECTS: return ERROR_HTTP_REDIRECT_FAILED;
        case CURLE_GOT_NOTHING:
        case CURLE_WEIRD_SERVER_REPLY: return ERROR_HTTP_INVALID_SERVER_RESPONSE;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR: return ERROR_INTERNET_CONNECTION_RESET;
        case CURLE_PARTIAL_FILE:
        case CURLE_WRITE_ERROR: return ERROR_INTERNET_CONNECTION_ABORTED;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR: return ERROR_INTERNET_SEC_CERT_ERRORS;
        case CURLE_OUT_OF_MEMORY: return ERROR_NOT_ENOUGH_MEMORY;
        case CURLE_ABORTED_BY_CALLBACK: return ERROR_INTERNET_OPERATION_CANCELLED;
        default: return ERROR_INTERNET_INTERNAL_ERROR;
    }
}

std::string Lower(std::string s) {
    // The cast to unsigned char matters: tolower is undefined for a negative char, which a header
    // byte above 127 can be.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
    // Text made up of blanks leaves both ends equal and gives an empty string, which is how the
    // header callback recognises the line that ends the headers.
    return s.substr(b, e - b);
}

// libcurl calls this once for each complete header line. The data has no terminator, so the length
// comes from size times n, and any other return value than that length would fail the transfer.
size_t HeaderCallback(char* data, size_t size, size_t n, void* user) {
    auto* r = static_cast<Request*>(user);
    size_t len = size * n;
    r->lastProgress = std::chrono::steady_clock::now();
    std::string line(data, len);
    // A status line is told by its start. For "HTTP/1.1 404 Not Found" the first space is at 8 and
    // the second at 12, giving status 404 and the text "Not Found".
    if (line.rfind("HTTP/", 0) == 0) {
        // A new answer (after 1xx or a redirect): forget the previous headers.
        r->headers.clear();
        r->headersDone = false;
        size_t sp = line.find(' ');
        // The status stays 0 when the line holds no number, and the send and the status query both
        // take 0 as no status received.
        r->status = 0;
        r->statusText.clear();
        if (sp != std::string::npos) {
            r->status = std::strtol(line.c_str() + sp + 1, nullptr, 10);
            size_t sp2 = line.find(' ', sp + 1);
            if (sp2 != std::string::npos) r->statusText = Trim(line.substr(sp2 + 1));
        }
        return len;
    }
    std::string t = Trim(line);
    if (t.empty()) {
        // The blank line ends one answer, not necessarily the last. After a 100, or a 302 with a
        // Location that libcurl will follow, another status line is due, so headersDone stays
        // false and the send keeps waiting.
        bool informational = r->status >= 100 && r->status < 200;
        bool redirect = false;
        // Both conditions are needed: a 302 without a Location, or with following switched off, is
        // itself the final answer and must release the waiting send.
        if (r->followRedirects && (r->status == 301 || r->status == 302 || r->status == 303 ||
                                   r->status == 307 || r->status == 308)) {
            for (auto& h : r->headers)
                if (h.first == "location") redirect = true;
        }
        if (!informational && !redirect) r->headersDone = true;
        return len;
    }
    size_t colon = t.find(':');
    if (colon != std::string::npos) {
        r->headers.emplace_back(Lower(Trim(t.substr(0, colon))), Trim(t.substr(colon + 1)));
    }
    return len;
}

size_t WriteCallback(char* data, size_t size, size_t n, void* user) {
    auto* r = static_cast<Request*>(user);
    size_t len = size * n;
    r->lastProgress = std::chrono::steady_clock::now();
    // Body bytes prove that the headers are over, so a waiting send can return; the bytes stay
    // buffered for the first read.
    r->headersDone = true;
    // The limit is on the body as a whole, including bytes the caller has already read. A chunk
    // that would pass it is dropped entirely.
    if (r->bodyBytes + len > kInternetMaxBodyBytes) {
        r->tooLong = true;
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    // The test comes before the chunk is added, so the buffer can exceed the mark by one chunk:
    // with 262143 unread bytes the next chunk is still taken. A paused chunk is neither stored nor
    // counted, since libcurl delivers the same bytes again after the resume.
    if (r->buffer.size() - r->bufferPos >= kBufferHigh) {
        r->paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    // Once everything has been read the storage is reused from the start; otherwise the consumed
    // bytes would stay in front of the new ones.
    if (r->bufferPos > 0 && r->bufferPos == r->buffer.size()) {
        r->buffer.clear();
        r->bufferPos = 0;
    }
    r->buffer.insert(r->buffer.end(), reinterpret_cast<uint8_t*>(data),
                     reinterpret_cast<uint8_t*>(data) + len);
    r->bodyBytes += len;
    return len;
}

// The flag for an overlong body is tested first because libcurl knows that case just as a write
// error.
DWORD TransferError(const Request& r) {
    if (r.tooLong) return ERROR_INTERNET_CONNECTION_ABORTED;
    // libcurl refuses a Content-Length that is no number ("-5", "abc") as a
    // weird reply; it is an invalid header.
    if (r.result == CURLE_WEIRD_SERVER_REPLY && std::strstr(r.errorText, "Content-Length") != nullptr)
        return ERROR_HTTP_INVALID_HEADER;
    return MapCurlError(r.result);
}

// Runs the transfer until `ready()` holds or it ends. False with the last
// error set on a time-out (no progress for the receive time-out, or the
// deadline passed), or when the transfers are cancelled.
template <typename Pred>
bool Drive(Request& r, Pred ready) {
    // One idle limit serves both directions, and the longer wins: receive 30000 with send 60000
    // lets the transfer stand still for 60 seconds.
    DWORD recvTimeout = std::max(EffectiveTimeout(r, &Timeouts::receive, &Timeouts::setReceive),
                                 EffectiveTimeout(r, &Timeouts::send, &Timeouts::setSend));
    // The deadline is read once for each call, so one changed between two reads holds from the
    // next read on.
    const Timeouts* owner = DeadlineOwner(r);
    const bool hasDeadline = owner->hasDeadline;
    const auto deadline = owner->deadline;
    // Tested first, so bytes already buffered are returned even after a cancel or a passed
    // deadline. A true result means ready or ended, not successful: the caller must look at done
    // and result.
    while (!ready() && !r.done) {
        if (g_cancelled.load(std::memory_order_acquire)) {
            SetLastError(ERROR_INTERNET_OPERATION_CANCELLED);
            return false;
        }
        if (hasDeadline && std::chrono::steady_clock::now() >= deadline) {
            SetLastError(ERROR_INTERNET_TIMEOUT);
            // Giving up here leaves done false, as the transfer itself has not ended.
            return false;
        }
        int running = 0;
        CURLMcode mc = curl_multi_perform(r.multi, &running);
        if (mc != CURLM_OK) {
            // Recorded as an ended transfer with a failure, so the callers report it through
            // TransferError like other failures.
            r.done = true;
            r.result = CURLE_FAILED_INIT;
            break;
        }
        int queued = 0;
        // The result of a finished transfer is available just through these messages, so the queue
        // is emptied after each step.
        while (CURLMsg* msg = curl_multi_info_read(r.multi, &queued)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == r.easy) {
                r.done = true;
                r.result = msg->data.result;
            }
        }
        // Tested again before the idle check, so that what this step brought in is not answered
        // with a time-out or a needless wait.
        if (ready() || r.done) break;
        auto idle = std::chrono::steady_clock::now() - r.lastProgress;
        auto idleMs = std::chrono::duration_cast<std::chrono::milliseconds>(idle).count();
        if (idleMs >= static_cast<long long>(recvTimeout)) {
            SetLastError(ERROR_INTERNET_TIMEOUT);
            return false;
        }
        // Waits are cut to 100 ms so that a cancel is noticed soon, and shorter near a limit: with
        // a time-out of 60000 and 59970 ms idle the wait is 30 ms.
        long long waitMs = std::min<long long>(100, recvTimeout - idleMs);
        if (hasDeadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            waitMs = std::min<long long>(waitMs, left.count());
        }
        // The deadline may have passed since the top of the loop, leaving zero or less; at least 1
        // ms keeps the argument valid and the loop from spinning.
        curl_multi_poll(r.multi, nullptr, 0, static_cast<int>(std::max<long long>(waitMs, 1)), nullptr);
    }
    return true;
}

}  // namespace

}  // namespace platform::http

using namespace platform::http;

// Nothing sets the flag back, so transfers started after this call are cancelled as well. It takes
// no lock and can be called from a thread other than the one driving a transfer.
PLATFORM_API void PlatformCancelTransfers(void) { g_cancelled.store(true, std::memory_order_release); }

PLATFORM_API BOOL PlatformTransfersCancelled(void) { return g_cancelled.load(std::memory_order_acquire) ? TRUE : FALSE; }

// Builds the transfer from the request, its connection and its session, and returns once Drive
// sees the final headers. An error status such as 404 is still a success here; the caller learns
// it from HttpQueryInfoA.
PLATFORM_API BOOL HttpSendRequestA(HINTERNET hRequest, LPCSTR /*lpszHeaders*/,
                                   DWORD /*dwHeadersLength*/, LPVOID lpOptional,
                                   DWORD dwOptionalLength) {
    auto r = Lookup<Request>(hRequest, Kind::Request);
    if (!r) return FALSE;
    if (r->sent) {
        SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
        return FALSE;
    }
    if (lpOptional != nullptr && dwOptionalLength != 0) {
        SetLastError(ERROR_NOT_SUPPORTED);  // a GET carries no body
        return FALSE;
    }
    // Set ahead of the allocations, so a failed send cannot be repeated on the same handle and the
    // two libcurl handles are created once.
    r->sent = true;
    r->easy = curl_easy_init();
    r->multi = curl_multi_init();
    if (!r->easy || !r->multi) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    bool secure = (r->flags & INTERNET_FLAG_SECURE) != 0;
    const auto& c = *r->connect;
    const auto& s = *c.session;
    std::string url = std::string(secure ? "https://" : "http://") + c.host + ":" + std::to_string(c.port) + r->path;

    CURL* e = r->easy;
    // libcurl copies string options, so the local URL may go out of scope; the error buffer and
    // header list are not copied and therefore live in the request.
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, secure ? "https" : "http");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, r->followRedirects ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
    // Keeps libcurl from using signals for its time-outs, which is needed when transfers run on
    // several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION,
                     r->version == "HTTP/1.0" ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(e, CURLOPT_USERAGENT, s.agent.c_str());
    // The session's proxy, or none (an empty text also keeps libcurl from
    // taking a proxy from the environment).
    curl_easy_setopt(e, CURLOPT_PROXY, s.proxy.c_str());
    if (!s.proxy.empty()) curl_easy_setopt(e, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(EffectiveTimeout(*r, &Timeouts::connect, &Timeouts::setConnect)));
    const DWORD lowBytes = EffectiveTimeout(*r, &Timeouts::lowSpeedBytes, &Timeouts::setLowSpeedBytes);
    const DWORD lowMs = EffectiveTimeout(*r, &Timeouts::lowSpeedMs, &Timeouts::setLowSpeedMs);
    // Both halves must be nonzero, and each may come from a different handle: the bytes from the
    // session and the time from the request, for example.
    if (lowBytes != 0 && lowMs != 0) {
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(lowBytes));
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>((uint64_t{lowMs} + 999) / 1000));
    }
    // libcurl calls the progress callback only with this switched off, and without it a cancel
    // could not abort a step in progress.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, ProgressCallback);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, r->errorText);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, HeaderCallback);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, r.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, WriteCallback);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, r.get());
    std::string accept = "Accept: ";
    for (size_t i = 0; i < r->accept.size(); ++i) accept += (i ? ", " : "") + r->accept[i];
    if (r->accept.empty()) accept += "*/*";
    r->headerList = curl_slist_append(r->headerList, accept.c_str());
    if (r->flags & (INTERNET_FLAG_RELOAD | INTERNET_FLAG_PRAGMA_NOCACHE))
        r->headerList = curl_slist_append(r->headerList, "Pragma: no-cache");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, r->headerList);
    curl_multi_add_handle(r->multi, e);
    // The idle time counts from here until the first callback; without this the loop would measure
    // from the clock's epoch and could time out at once.
    r->lastProgress = std::chrono::steady_clock::now();

    if (!Drive(*r, [&] { return r->headersDone; })) return FALSE;
    if (!r->headersDone) {
        if (r->result != CURLE_OK || r->status == 0) {
            DWORD err = TransferError(*r);
            SetLastError(err == ERROR_SUCCESS ? ERROR_HTTP_INVALID_SERVER_RESPONSE : err);
            return FALSE;
        }
        // Reading and querying refuse a request without this flag, so it is raised for an answer
        // that ended without being marked complete.
        r->headersDone = true;
    }
    return TRUE;
}

// Answers from what the header callback stored, without driving the transfer. The number flag
// changes the form of the result from text to a DWORD, and the status code goes through the same
// conversion as a header.
PLATFORM_API BOOL HttpQueryInfoA(HINTERNET hRequest, DWORD dwInfoLevel, LPVOID lpBuffer,
                                 LPDWORD lpdwBufferLength, LPDWORD /*lpdwIndex*/) {
    auto r = Lookup<Request>(hRequest, Kind::Request);
    if (!r) return FALSE;
    if (!r->headersDone) {
        SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
        return FALSE;
    }
    if (lpdwBufferLength == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    bool number = (dwInfoLevel & HTTP_QUERY_FLAG_NUMBER) != 0;
    DWORD level = dwInfoLevel & 0xFFFF;
    std::string value;
    bool found = false;
    const char* headerName = nullptr;
    switch (level) {
        case HTTP_QUERY_STATUS_CODE: value = std::to_string(r->status); found = r->status != 0; break;
        case HTTP_QUERY_STATUS_TEXT: value = r->statusText; found = true; break;
        case HTTP_QUERY_CONTENT_LENGTH: headerName = "content-length"; break;
        case HTTP_QUERY_CONTENT_TYPE: headerName = "content-type"; break;
        default: SetLastError(ERROR_HTTP_INVALID_QUERY_REQUEST); return FALSE;
    }
    if (headerName) {
        for (auto& h : r->headers) {
            if (h.first == headerName) {
                value = h.second;
                found = true;
                break;
            }
        }
    }
    if (!found) {
        SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
        return FALSE;
    }
    if (number) {
        // The whole text must be a decimal number that fits 32 bits.
        if (value.empty() || value.size() > 10) {
            SetLastError(ERROR_HTTP_INVALID_HEADER);
            return FALSE;
        }
        uint64_t v = 0;
        for (char ch : value) {
            if (!std::isdigit(static_cast<unsigned char>(ch))) {
                SetLastError(ERROR_HTTP_INVALID_HEADER);
                return FALSE;
            }
            v = v * 10 + static_cast<uint64_t>(ch - '0');
        }
        if (v > 0xFFFFFFFFull) {
            SetLastError(ERROR_HTTP_INVALID_HEADER);
            return FALSE;
        }
        if (lpBuffer == nullptr || *lpdwBufferLength < sizeof(DWORD)) {
            *lpdwBufferLength = sizeof(DWORD);
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        DWORD d = static_cast<DWORD>(v);
        std::memcpy(lpBuffer, &d, sizeof d);
        *lpdwBufferLength = sizeof(DWORD);
        return TRUE;
    }
    // Equal length is too short because of the terminator. The reported size includes it on
    // failure but not on success.
    if (lpBuffer == nullptr || *lpdwBufferLength <= value.size()) {
        *lpdwBufferLength = static_cast<DWORD>(value.size() + 1);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(lpBuffer, value.data(), value.size());
    static_cast<char*>(lpBuffer)[value.size()] = '\0';
    *lpdwBufferLength = static_cast<DWORD>(value.size());
    return TRUE;
}

// Returns whatever is buffered, up to the size asked for, and does not wait to fill the caller's
// buffer. With 1000 bytes waiting and 4096 asked for, it returns 1000 at once.
PLATFORM_API BOOL InternetReadFile(HINTERNET hFile, LPVOID lpBuffer, DWORD dwNumberOfBytesToRead,
                                   LPDWORD lpdwNumberOfBytesRead) {
    auto r = Lookup<Request>(hFile, Kind::Request);
    if (!r) return FALSE;
    if (lpdwNumberOfBytesRead == nullptr || (lpBuffer == nullptr && dwNumberOfBytesToRead != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpdwNumberOfBytesRead = 0;
    if (!r->sent || !r->headersDone) {
        SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
        return FALSE;
    }
    if (dwNumberOfBytesToRead == 0) return TRUE;
    auto available = [&] { return r->buffer.size() - r->bufferPos; };
    if (available() == 0 && !r->done) {
        // A paused transfer is resumed when the buffer is empty, not merely below the mark, so
        // clearing it loses nothing. The reset must come before the resume, which may itself run
        // the write callback and pause again.
        if (r->paused) {
            r->paused = false;
            r->buffer.clear();
            r->bufferPos = 0;
            curl_easy_pause(r->easy, CURLPAUSE_CONT);
        }
        if (!Drive(*r, [&] { return available() > 0 || r->paused; })) return FALSE;
    }
    if (available() == 0) {
        // Reached with nothing left to hand out, so an error surfaces after the last good bytes
        // and comes back on later reads too.
        if (r->done && (r->result != CURLE_OK || r->tooLong)) {
            SetLastError(TransferError(*r));
            return FALSE;
        }
        return TRUE;  // end of the body
    }
    size_t n = std::min<size_t>(available(), dwNumberOfBytesToRead);
    std::memcpy(lpBuffer, r->buffer.data() + r->bufferPos, n);
    r->bufferPos += n;
    *lpdwNumberOfBytesRead = static_cast<DWORD>(n);
    return TRUE;
}
