// Private to the HTTP client: its handles (sessions, connections and HTTP
// requests, in the layer's handle table) and the options that hold for a
// request. A request also carries the state of its transfer, which
// HttpTransfer.cpp drives.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/wininet.h"
#include "platform/wintypes.h"

namespace platform::http {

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

// The live handle behind a value, of any kind; null (ERROR_INVALID_HANDLE)
// for anything else.
std::shared_ptr<Handle> LookupAny(HINTERNET h);

// The live handle of that kind behind a value; null with the last error set
// otherwise.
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

// The time-outs that hold for a request: its own, its connection's or its
// session's.
DWORD EffectiveTimeout(const Request& r, DWORD Timeouts::*field, bool Timeouts::*set);
// The deadline of the request, its connection's or its session's, the
// nearest handle that has one set.
const Timeouts* DeadlineOwner(const Request& r);

}  // namespace platform::http
