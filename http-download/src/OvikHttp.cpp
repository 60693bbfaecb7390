// _GetFile and _RetrieveCRLbyURL over the platform's HTTP client, with the
// platform's shared download rules (the Content-Length check, reads bounded
// by the time-out and a low-speed rule).
#include "OvikHttp.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "platform/crlfetch.h"
#include "platform/module.h"
#include "platform/winbase.h"
#include "platform/wininet.h"

LUMIDOR_MODULE_VERSION(1, 0, 0, 5, 0x0416)  // 1.0.0.5, Portuguese (Brazil)

namespace ovikhttp {

Limits& CurrentLimits() {
    static Limits limits;
    return limits;
}

namespace {

constexpr const char* kUserAgent = "OvikClientHttpDLL";
constexpr DWORD kRequestFlags = 0x84400000u;  // reload, no cache write, keep connection
constexpr uint64_t kMaxBodyBytes = 16ull * 1024 * 1024;
constexpr DWORD kReadBlock = 8192;
constexpr int kMaxReads = 100;

struct Handle {
    HINTERNET h = nullptr;
    Handle() = default;
    explicit Handle(HINTERNET v) : h(v) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (h) InternetCloseHandle(h);
    }
};

int LastError() {
    DWORD e = GetLastError();
    return e == 0 ? ERROR_INTERNET_INTERNAL_ERROR : static_cast<int>(e);
}

bool UseProxy(const char* proxy) { return proxy != nullptr && *proxy != '\0'; }

void SetWaits(HINTERNET h, DWORD ms) {
    InternetSetOptionA(h, INTERNET_OPTION_CONNECT_TIMEOUT, &ms, sizeof ms);
    InternetSetOptionA(h, INTERNET_OPTION_RECEIVE_TIMEOUT, &ms, sizeof ms);
    InternetSetOptionA(h, INTERNET_OPTION_SEND_TIMEOUT, &ms, sizeof ms);
}

// The low-speed rule of every transfer under `h`: the waits above only bound
// the time between two bytes, and a server sending a byte now and then would
// hold the caller for ever; a whole total would fail a slow steady download.
void SetLowSpeed(HINTERNET h, const Limits& limits) {
    DWORD bytes = limits.lowSpeedBytes, ms = limits.lowSpeedMs;
    InternetSetOptionA(h, INTERNET_OPTION_LOW_SPEED_LIMIT, &bytes, sizeof bytes);
    InternetSetOptionA(h, INTERNET_OPTION_LOW_SPEED_TIME, &ms, sizeof ms);
}

// The host of `server`: as it is, or after "http://"; false for another
// scheme.
bool HostOf(const char* server, std::string& host) {
    std::string s = server;
    size_t sep = s.find("://");
    if (sep == std::string::npos) {
        host = s;
        return true;
    }
    std::string scheme = s.substr(0, sep);
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "http") return false;
    host = s.substr(sep + 3);
    return true;
}

int GetFileBody(const char* server, const char* path, int port, const char* proxy, char** data, int* size) {
    std::string host;
    if (!HostOf(server, host)) return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    const Limits limits = CurrentLimits();
    const DWORD wait = limits.waitMs;
    Handle session(InternetOpenA(kUserAgent, UseProxy(proxy) ? INTERNET_OPEN_TYPE_PROXY : INTERNET_OPEN_TYPE_DIRECT,
                                 UseProxy(proxy) ? proxy : nullptr, nullptr, 0));
    if (!session.h) return LastError();
    SetLowSpeed(session.h, limits);
    Handle connection(InternetConnectA(session.h, host.c_str(), static_cast<INTERNET_PORT>(port & 0xFFFF), "", "",
                                       INTERNET_SERVICE_HTTP, 0, 0));
    if (!connection.h) return LastError();
    LPCSTR accept[] = {"*/*", nullptr};
    Handle request(HttpOpenRequestA(connection.h, "GET", path, "HTTP/1.0", "", accept, kRequestFlags, 0));
    if (!request.h) return LastError();
    SetWaits(connection.h, wait);
    if (CrlFetchSend(request.h, wait, nullptr) != CRL_FETCH_OK) return LastError();

    DWORD status = 0, statusSize = sizeof status;
    if (!HttpQueryInfoA(request.h, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &statusSize, nullptr))
        return LastError();
    if (status == HTTP_STATUS_DENIED || status == HTTP_STATUS_PROXY_AUTH_REQ) return -3;

    // The body's length: all digits and within the cap, before anything is
    // allocated for it.
    char text[32];
    DWORD textSize = sizeof text;
    if (!HttpQueryInfoA(request.h, HTTP_QUERY_CONTENT_LENGTH, text, &textSize, nullptr)) {
        if (GetLastError() == ERROR_INSUFFICIENT_BUFFER) return ERROR_HTTP_INVALID_HEADER;
        return LastError();
    }
    uint64_t length = 0;
    if (!CrlFetchParseLength(text, textSize, kMaxBodyBytes, &length)) return ERROR_HTTP_INVALID_HEADER;

    char* block = static_cast<char*>(std::calloc(length ? length : 1, 1));
    if (!block) return -1;
    uint64_t got = 0;
    // Never past the announced length; the rest of a longer body is not read.
    CRL_FETCH_RESULT r = CrlFetchReadBody(request.h, reinterpret_cast<BYTE*>(block), length, &got, wait, nullptr);
    if (r != CRL_FETCH_OK) {
        std::free(block);
        // A body that ended early without a failed read is a cut connection.
        return r == CRL_FETCH_SHORT_BODY ? ERROR_INTERNET_CONNECTION_ABORTED : LastError();
    }
    *data = block;
    *size = static_cast<int>(length);
    return 1;
}

int RetrieveBody(const char* url, const char* proxy) {
    const Limits limits = CurrentLimits();
    Handle session(InternetOpenA(nullptr, UseProxy(proxy) ? INTERNET_OPEN_TYPE_PROXY : INTERNET_OPEN_TYPE_PRECONFIG,
                                 UseProxy(proxy) ? proxy : nullptr, nullptr, 0));
    if (!session.h) return LastError();
    SetWaits(session.h, limits.waitMs);
    SetLowSpeed(session.h, limits);  // the headers too: InternetOpenUrlA sends the request
    Handle file(InternetOpenUrlA(session.h, url, nullptr, 0, 0, 0));
    if (!file.h) return LastError();

    struct LocalBlock {
        BYTE* p;
        ~LocalBlock() {
            if (p) LocalFree(p);
        }
    } buffer{static_cast<BYTE*>(LocalAlloc(LPTR, kReadBlock))};
    if (!buffer.p) return -1;
    // At most 100 reads of up to 8,192 bytes (the data is discarded): a read
    // that delivers nothing is the end of the body (1); when the hundredth
    // read still delivered bytes, the end was not reached (0). A read waits
    // until its 8,192 bytes have come or the body has ended, so a body of N
    // bytes ends at read N / 8192 + 1 (rounded up for the bytes left over):
    // at most 99 full reads, 811,008 bytes, give 1.
    //
    // A body that keeps coming, but slower than the low-speed rule allows,
    // is stopped by it: its reads did not reach the end either (0). A time-out
    // before any byte of the body is the read's failure (12002).
    bool ended = false;  // the last read met the end of the body
    bool bodyCame = false;
    for (int read = 0; read < kMaxReads; ++read) {
        if (ended) return 1;  // this read delivers 0 bytes
        uint64_t got = 0;
        CRL_FETCH_RESULT r = CrlFetchReadBody(file.h, buffer.p, kReadBlock, &got, limits.waitMs, nullptr);
        bodyCame = bodyCame || got > 0;
        if (r == CRL_FETCH_PLATFORM_FAILURE && GetLastError() == ERROR_INTERNET_TIMEOUT && bodyCame) return 0;
        if (r != CRL_FETCH_OK && r != CRL_FETCH_SHORT_BODY) return LastError();
        if (got == 0) return 1;
        ended = r == CRL_FETCH_SHORT_BODY;
    }
    return 0;
}

}  // namespace
}  // namespace ovikhttp

OVIKHTTP_API int _GetFile(const char* server, const char* path, int port, const char* proxy, char** data, int* size) {
    if (!server || !path || !data || !size) return ERROR_INVALID_PARAMETER;
    *data = nullptr;
    *size = 0;
    try {
        return ovikhttp::GetFileBody(server, path, port, proxy, data, size);
    } catch (...) {
        std::free(*data);
        *data = nullptr;
        *size = 0;
        return -2;
    }
}

OVIKHTTP_API int _RetrieveCRLbyURL(const char* url, const char* proxy) {
    if (!url) return ERROR_INVALID_PARAMETER;
    int result;
    try {
        result = ovikhttp::RetrieveBody(url, proxy);
    } catch (...) {
        result = -2;
    }
    // The layer keeps no cache; the call stays for what it promises.
    DeleteUrlCacheEntryA(url);
    return result;
}
