// Private to the HTTP layer: sessions, connections and HTTP requests over
// libcurl's multi interface, and the pieces its files share.
//
// A request is driven on the caller's thread: HttpSendRequestA runs the
// transfer until the headers of the final answer are in; InternetReadFile
// runs it until some body bytes are buffered. The write callback pauses the
// transfer when the buffer holds kBufferHigh bytes, so memory stays bounded
// whatever the server sends. Time-outs: the connect time-out is libcurl's;
// the receive and send time-outs are the longest time without any progress;
// the deadline bounds every wait of the transfer, progress or not, so that a
// server sending a byte now and then cannot hold the caller beyond it; the
// low-speed rule is libcurl's. At exit every transfer is cancelled (the
// progress callback aborts it and the waits stop), so that a download thread
// the process joins as it ends lets it end at once.
#pragma once

#include "platform/wininet.h"

#include "core/HandleRegistry.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::http {

constexpr size_t kBufferHigh = 256 * 1024;
constexpr DWORD kDefaultTimeoutMs = 60000;
enum class Kind { Session, Connect, Request };

struct Timeouts {
    DWORD connect = kDefaultTimeoutMs;
    DWORD receive = kDefaultTimeoutMs;
    DWORD send = kDefaultTimeoutMs;
    bool setConnect = false, setReceive = false, setSend = false;
    // The end of every transfer; `hasDeadline` false: none.
    std::chrono::steady_clock::time_point deadline{};
    bool hasDeadline = false, setDeadline = false;
    // The low-speed rule: fewer than `lowSpeedBytes` a second on average for
    // `lowSpeedMs` fails the transfer; 0 in either: no rule.
    DWORD lowSpeedBytes = 0, lowSpeedMs = 0;
    bool setLowSpeedBytes = false, setLowSpeedMs = false;
};

// Set at exit: every transfer stops.
extern std::atomic<bool> g_cancelled;

struct Handle {
    explicit Handle(Kind k) : kind(k) {}
    virtual ~Handle() = default;
    Kind kind;
    Timeouts timeouts;
};

struct Session : Handle {
    Session() : Handle(Kind::Session) {}
    std::string agent;
    std::string proxy;  // empty: direct
};

struct Connect : Handle {
    Connect() : Handle(Kind::Connect) {}
    std::shared_ptr<Session> session;
    std::string host;
    INTERNET_PORT port = 80;
};

struct Request : Handle {
    Request() : Handle(Kind::Request) {}
    ~Request() override {
        if (multi && easy) curl_multi_remove_handle(multi, easy);
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
        if (headerList) curl_slist_free_all(headerList);
    }
    std::shared_ptr<Connect> connect;
    std::string verb, path, version;
    std::vector<std::string> accept;
    DWORD flags = 0;

    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* headerList = nullptr;
    bool sent = false;

    // Answer state, filled by the callbacks.
    long status = 0;
    std::string statusText;
    std::vector<std::pair<std::string, std::string>> headers;  // of the current answer
    bool headersDone = false;
    bool done = false;
    CURLcode result = CURLE_OK;
    bool tooLong = false;
    bool paused = false;
    std::vector<uint8_t> buffer;
    size_t bufferPos = 0;
    uint64_t bodyBytes = 0;
    std::chrono::steady_clock::time_point lastProgress;
    bool followRedirects = true;
    char errorText[CURL_ERROR_SIZE] = {};  // libcurl's words for a failed transfer
};

// The handle table (HttpHandles.cpp).
HINTERNET Register(std::shared_ptr<Handle> h);
std::shared_ptr<Handle> LookupAny(HINTERNET h);

template <typename T>
std::shared_ptr<T> Lookup(HINTERNET h, Kind kind) {
    std::shared_ptr<Handle> found = LookupAny(h);
    if (!found) return nullptr;
    if (found->kind != kind) {
        SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
        return nullptr;
    }
    return std::static_pointer_cast<T>(found);
}

// libcurl set up once, with the cancellation of every transfer at exit.
void GlobalInit();
// libcurl's progress callback: a nonzero answer aborts the transfer.
int ProgressCallback(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

// A host name or address that cannot change what the URL means.
bool ValidHost(const std::string& host);

// The answer as libcurl hands it over.
std::string Lower(std::string s);
std::string Trim(const std::string& s);
size_t HeaderCallback(char* data, size_t size, size_t n, void* user);
size_t WriteCallback(char* data, size_t size, size_t n, void* user);
DWORD MapCurlError(CURLcode code);
DWORD TransferError(const Request& r);

// The time-outs that hold for a request: its own, its connection's or its
// session's.
DWORD EffectiveTimeout(const Request& r, DWORD Timeouts::*field, bool Timeouts::*set);
const Timeouts* DeadlineOwner(const Request& r);

}  // namespace platform::http
