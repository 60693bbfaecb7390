// Sending a request: libcurl set up from the handles, then driven until the
// headers of the final answer are in.
#include "net/HttpInternal.h"
#include "net/HttpTransfer.h"

using namespace platform::http;

// Turns a request and its parent connection and session into a configured libcurl transfer, then
// drives it until the final answer's headers are in. The callbacks write status, headers and early
// body bytes straight into the request, which is why it is passed to them as a raw pointer.
// Success means that an answer arrived, whatever its status code; the body is left for later
// reads.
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
    // Marked before anything can fail, so a request gets one attempt and a second call is refused
    // even after an error.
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
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, secure ? "https" : "http");
    // Redirects keep to the scheme of the request: an https request is not led to http, nor the
    // other way round.
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, r->followRedirects ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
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
    if (lowBytes != 0 && lowMs != 0) {
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(lowBytes));
        // libcurl counts this in whole seconds and takes 0 as no rule, so the time is rounded up:
        // 1 ms gives 1 and 1500 ms gives 2. The 64-bit sum keeps large values from wrapping.
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>((uint64_t{lowMs} + 999) / 1000));
    }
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
    // libcurl keeps the pointer and does not copy the list, so the list belongs to the request and
    // is freed after the easy handle.
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, r->headerList);
    curl_multi_add_handle(r->multi, e);
    r->lastProgress = std::chrono::steady_clock::now();

    if (!Drive(*r, [&] { return r->headersDone; })) return FALSE;
    // The transfer ended before the header callback saw a final blank line. Without an error and
    // with a status it still counts as an answer; otherwise the call fails, with an invalid
    // response standing in when libcurl itself reported success.
    if (!r->headersDone) {
        if (r->result != CURLE_OK || r->status == 0) {
            DWORD err = TransferError(*r);
            SetLastError(err == ERROR_SUCCESS ? ERROR_HTTP_INVALID_SERVER_RESPONSE : err);
            return FALSE;
        }
        r->headersDone = true;
    }
    return TRUE;
}
