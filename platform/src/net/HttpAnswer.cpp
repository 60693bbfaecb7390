// The answer as libcurl hands it over: status line, headers and body
// buffered by the callbacks, and libcurl's errors as the layer's.
#include "net/HttpInternal.h"

namespace platform::http {

// Several libcurl codes share one error, and a code not listed becomes an internal error, so the
// caller gets a code of this layer in each case. CURLE_WRITE_ERROR is also what WriteCallback
// causes when it refuses a body.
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
    // tolower is undefined for negative values other than EOF, hence the cast for bytes above
    // 0x7F.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Strips blanks, tabs and line ends from both ends. Text made only of these gives an empty string,
// which is how HeaderCallback recognizes the line that ends the headers.
std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
    return s.substr(b, e - b);
}

// Called by libcurl once per header line. It must return the full length, since any other count
// makes libcurl end the transfer.
size_t HeaderCallback(char* data, size_t size, size_t n, void* user) {
    auto* r = static_cast<Request*>(user);
    size_t len = size * n;
    r->lastProgress = std::chrono::steady_clock::now();
    // The data has no terminating NUL, so it is copied by length before the string functions below
    // use it.
    std::string line(data, len);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new answer (after 1xx or a redirect): forget the previous headers.
        r->headers.clear();
        r->headersDone = false;
        size_t sp = line.find(' ');
        r->status = 0;
        r->statusText.clear();
        if (sp != std::string::npos) {
            // For "HTTP/1.1 404 Not Found", sp is 8, strtol stops at the next blank with 404, and
            // the text after that blank is "Not Found". A line without a reason leaves statusText
            // empty.
            r->status = std::strtol(line.c_str() + sp + 1, nullptr, 10);
            size_t sp2 = line.find(' ', sp + 1);
            if (sp2 != std::string::npos) r->statusText = Trim(line.substr(sp2 + 1));
        }
        return len;
    }
    std::string t = Trim(line);
    if (t.empty()) {
        bool informational = r->status >= 100 && r->status < 200;
        // Headers count as done only for the final answer. A redirect that will be followed is
        // passed over, but one without a location header leads nowhere and is final itself.
        bool redirect = false;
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
        // Names are stored in lower case, which the search for "location" above relies on. A line
        // without a colon is skipped, and repeated headers each keep their own entry.
        r->headers.emplace_back(Lower(Trim(t.substr(0, colon))), Trim(t.substr(colon + 1)));
    }
    return len;
}

size_t WriteCallback(char* data, size_t size, size_t n, void* user) {
    auto* r = static_cast<Request*>(user);
    size_t len = size * n;
    r->lastProgress = std::chrono::steady_clock::now();
    // Body bytes can only come after the headers, so this also covers an answer not marked as done
    // before.
    r->headersDone = true;
    // Checked against the total received, not what is waiting in the buffer, so reading the data
    // out does not raise the limit.
    if (r->bodyBytes + len > kInternetMaxBodyBytes) {
        r->tooLong = true;
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    // Only unread bytes count. Nothing is stored or added to bodyBytes here, because libcurl
    // delivers the same data again once the transfer resumes. One chunk may take the buffer above
    // kBufferHigh.
    if (r->buffer.size() - r->bufferPos >= kBufferHigh) {
        r->paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    // Read bytes are dropped only once all have been read, which avoids moving the rest on each
    // call.
    if (r->bufferPos > 0 && r->bufferPos == r->buffer.size()) {
        r->buffer.clear();
        r->bufferPos = 0;
    }
    r->buffer.insert(r->buffer.end(), reinterpret_cast<uint8_t*>(data),
                     reinterpret_cast<uint8_t*>(data) + len);
    r->bodyBytes += len;
    return len;
}

DWORD TransferError(const Request& r) {
    // Comes first so that a body over the limit is reported the same way whatever result libcurl
    // gave.
    if (r.tooLong) return ERROR_INTERNET_CONNECTION_ABORTED;
    // libcurl refuses a Content-Length that is no number ("-5", "abc") as a
    // weird reply; it is an invalid header.
    if (r.result == CURLE_WEIRD_SERVER_REPLY && std::strstr(r.errorText, "Content-Length") != nullptr)
        return ERROR_HTTP_INVALID_HEADER;
    return MapCurlError(r.result);
}

}  // namespace platform::http
