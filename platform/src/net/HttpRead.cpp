// Reading the answer: the headers asked for and the body.
#include "net/HttpInternal.h"
#include "net/HttpTransfer.h"

using namespace platform::http;

// Hands the caller the answer that the send left in the request: first the status and headers,
// then the body in pieces. Both calls refuse a request whose headers are not in yet. Body bytes
// wait in the request's buffer between bufferPos and its end, and the transfer is driven on the
// caller's thread when that span is empty. Reading therefore also lets a paused transfer go on.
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
            // Names were stored in lower case, so an exact comparison is enough; with duplicates
            // the first one received wins.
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
        // Ten digits cannot overflow the 64-bit sum but can pass 32 bits: 4294967295 is accepted
        // and 4294967296 is refused here.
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
    // The text needs room for its terminator: "200" in a 3-byte buffer fails and reports 4, while
    // in a 4-byte buffer it succeeds and reports 3, the length without the terminator.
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
        if (r->paused) {
            // The flag and buffer are reset before the transfer resumes, because libcurl may call
            // the write callback from inside curl_easy_pause; a later reset would lose those bytes
            // or a new pause.
            r->paused = false;
            r->buffer.clear();
            r->bufferPos = 0;
            curl_easy_pause(r->easy, CURLPAUSE_CONT);
        }
        if (!Drive(*r, [&] { return available() > 0 || r->paused; })) return FALSE;
    }
    // Bytes already buffered are handed out before a failure is reported, so the caller gets what
    // arrived ahead of a broken connection.
    if (available() == 0) {
        if (r->done && (r->result != CURLE_OK || r->tooLong)) {
            SetLastError(TransferError(*r));
            return FALSE;
        }
        // Success with a count of 0 is how the caller recognises the end.
        return TRUE;  // end of the body
    }
    size_t n = std::min<size_t>(available(), dwNumberOfBytesToRead);
    std::memcpy(lpBuffer, r->buffer.data() + r->bufferPos, n);
    r->bufferPos += n;
    *lpdwNumberOfBytesRead = static_cast<DWORD>(n);
    return TRUE;
}
