// The HTTP client's handles: sessions, connections and requests opened and
// closed in the layer's handle table, and their options (time-outs, the
// deadline and the low-speed rule) with the values that hold for a request.
#include "net/HttpHandles.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/HandleRegistry.h"

namespace platform::http {

namespace {

// The live handles are in the layer's handle table (a download thread may
// still use its handles while the process ends: the table is never
// destroyed).
HINTERNET Register(std::shared_ptr<Handle> h) {
    // The object's address serves as the handle. It is taken before the move, after which h is
    // empty.
    Handle* key = h.get();
    platform::handles::Add(key, platform::handles::Kind::Internet, std::move(h));
    return key;
}

// A host name or address that cannot change what the URL means.
bool ValidHost(const std::string& host) {
    // Refusing characters such as '/', '@', '?', '#' and '%' keeps a host from adding user data, a
    // path or another host to the URL. 253 is the longest a DNS name can be in text form.
    if (host.empty() || host.size() > 253) return false;
    // In brackets only hex digits, colons and dots pass, as in [::1], so a zone after '%' is
    // refused.
    if (host.front() == '[') {
        if (host.back() != ']') return false;
        for (size_t i = 1; i + 1 < host.size(); ++i) {
            char c = host[i];
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
        }
        return true;
    }
    for (char c : host) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') return false;
    }
    return true;
}

// libcurl set up once, when the first session opens, with the cancellation
// of every transfer at exit.
void SetUpLibCurl() {
    static std::once_flag once;
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        // Registered after the statics that exist by now, so it runs before
        // their destructors: a thread they join finds its transfer cancelled.
        std::atexit([] { PlatformCancelTransfers(); });
    });
}

}  // namespace

// The shared pointer keeps the object alive for the length of the caller's work, even if another
// thread closes the handle meanwhile.
std::shared_ptr<Handle> LookupAny(HINTERNET h) {
    auto found = platform::handles::Acquire<Handle>(h, platform::handles::Kind::Internet);
    if (!found) SetLastError(ERROR_INVALID_HANDLE);
    return found;
}

// The two member pointers must name a value and its own flag, such as connect and setConnect. The
// request wins over the connection, and the connection over the session. If none has set the
// option, the session's stored default is returned.
DWORD EffectiveTimeout(const Request& r, DWORD Timeouts::*field, bool Timeouts::*set) {
    if (r.timeouts.*set) return r.timeouts.*field;
    // The chain can be followed without a lookup, because a request holds its connection and a
    // connection its session.
    if (r.connect->timeouts.*set) return r.connect->timeouts.*field;
    return r.connect->session->timeouts.*field;
}

const Timeouts* DeadlineOwner(const Request& r) {
    // The test is on setDeadline, not hasDeadline: a request whose deadline was set to 0 still
    // owns the answer and so lifts a deadline set on its connection or session.
    if (r.timeouts.setDeadline) return &r.timeouts;
    if (r.connect->timeouts.setDeadline) return &r.connect->timeouts;
    return &r.connect->session->timeouts;
}

}  // namespace platform::http

using namespace platform::http;

PLATFORM_API HINTERNET InternetOpenA(LPCSTR lpszAgent, DWORD dwAccessType, LPCSTR lpszProxy,
                                     LPCSTR /*lpszProxyBypass*/, DWORD /*dwFlags*/) {
    // Runs before the arguments are checked, so even a failed open leaves libcurl set up.
    SetUpLibCurl();
    auto s = std::make_shared<Session>();
    s->agent = lpszAgent ? lpszAgent : "";
    if (dwAccessType == INTERNET_OPEN_TYPE_PROXY) {
        std::string proxy = lpszProxy ? lpszProxy : "";
        // The proxy type makes no sense without an address, so an empty one is an error and not a
        // direct connection.
        if (proxy.empty()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        // Only HTTP proxies: "http://host:port" or "host:port".
        if (proxy.find("://") != std::string::npos && strncasecmp(proxy.c_str(), "http://", 7) != 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        // Stored as given, with or without the scheme. A proxy passed with another access type is
        // ignored.
        s->proxy = proxy;
    } else if (dwAccessType != INTERNET_OPEN_TYPE_DIRECT && dwAccessType != INTERNET_OPEN_TYPE_PRECONFIG) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return Register(std::move(s));
}

PLATFORM_API HINTERNET InternetConnectA(HINTERNET hInternet, LPCSTR lpszServerName,
                                        INTERNET_PORT nServerPort, LPCSTR /*lpszUserName*/,
                                        LPCSTR /*lpszPassword*/, DWORD dwService, DWORD /*dwFlags*/,
                                        DWORD_PTR /*dwContext*/) {
    auto s = Lookup<Session>(hInternet, Kind::Session);
    if (!s) return nullptr;
    if (dwService != INTERNET_SERVICE_HTTP) {
        SetLastError(ERROR_INTERNET_PROTOCOL_NOT_FOUND);
        return nullptr;
    }
    std::string host = lpszServerName ? lpszServerName : "";
    // Checked here because requests take the host from the connection and do not pass one
    // themselves.
    if (!ValidHost(host)) {
        SetLastError(ERROR_INTERNET_INVALID_URL);
        return nullptr;
    }
    auto c = std::make_shared<Connect>();
    // Holds the session, so closing its handle does not take it away from connections still open.
    c->session = s;
    c->host = host;
    // An unset port becomes the default HTTP port, so a caller that wants another one, for HTTPS
    // for instance, has to pass it.
    c->port = nServerPort == INTERNET_INVALID_PORT_NUMBER ? INTERNET_DEFAULT_HTTP_PORT : nServerPort;
    return Register(std::move(c));
}

PLATFORM_API HINTERNET HttpOpenRequestA(HINTERNET hConnect, LPCSTR lpszVerb,
                                        LPCSTR lpszObjectName, LPCSTR lpszVersion,
                                        LPCSTR /*lpszReferrer*/, LPCSTR* lplpszAcceptTypes,
                                        DWORD dwFlags, DWORD_PTR /*dwContext*/) {
    auto c = Lookup<Connect>(hConnect, Kind::Connect);
    if (!c) return nullptr;
    std::string verb = lpszVerb && *lpszVerb ? lpszVerb : "GET";
    // The comparison is case-sensitive: "get" is refused, while a null or empty verb means GET.
    if (verb != "GET") {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    std::string path = lpszObjectName && *lpszObjectName ? lpszObjectName : "/";
    for (char ch : path) {
        // Control characters and blanks would change the request line.
        if (static_cast<unsigned char>(ch) <= 0x20 || ch == 0x7F) {
            SetLastError(ERROR_INTERNET_INVALID_URL);
            return nullptr;
        }
    }
    // Added after the check: "a.crl" becomes "/a.crl". The path is never empty here, so front() is
    // valid.
    if (path.front() != '/') path.insert(path.begin(), '/');
    auto r = std::make_shared<Request>();
    r->connect = c;
    r->verb = verb;
    r->path = path;
    r->version = lpszVersion && *lpszVersion ? lpszVersion : "HTTP/1.1";
    r->flags = dwFlags;
    // Redirects are followed unless the caller forbids it. HeaderCallback needs this to know
    // whether a 3xx answer is the final one.
    r->followRedirects = (dwFlags & INTERNET_FLAG_NO_AUTO_REDIRECT) == 0;
    if (lplpszAcceptTypes) {
        // The list ends with a null pointer. An entry with a line break would start a new header
        // line, so it is left out without an error.
        for (LPCSTR* p = lplpszAcceptTypes; *p; ++p) {
            std::string t = *p;
            if (t.find_first_of("\r\n") == std::string::npos) r->accept.push_back(t);
        }
    }
    return Register(std::move(r));
}

PLATFORM_API BOOL InternetCloseHandle(HINTERNET hInternet) {
    // The handle (and the transfer it holds) goes here, or when the last
    // call still using it returns.
    if (!platform::handles::Close(hInternet, platform::handles::Kind::Internet)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

PLATFORM_API BOOL InternetSetOptionA(HINTERNET hInternet, DWORD dwOption, LPVOID lpBuffer,
                                     DWORD dwBufferLength) {
    auto h = LookupAny(hInternet);
    if (!h) return FALSE;
    if (lpBuffer == nullptr || dwBufferLength < sizeof(DWORD)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD v;
    // Only the first DWORD is read, by memcpy since the buffer may be unaligned. Any bytes after
    // it are ignored.
    std::memcpy(&v, lpBuffer, sizeof v);
    switch (dwOption) {
        // Each value goes with a flag, so that 0 can be told from never set and a value here hides
        // the one on the connection or session.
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
            h->timeouts.setDeadline = true;
            // 0 means no deadline, yet the option still counts as set for DeadlineOwner. Any other
            // value is a span in milliseconds counted from this call, so setting it again starts a
            // new span.
            h->timeouts.hasDeadline = v != 0;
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
    // Gives the value stored on this very handle, not the one EffectiveTimeout would pick from its
    // connection or session. The option is checked before the buffer, so an unknown one fails even
    // in a mere size query.
    switch (dwOption) {
        case INTERNET_OPTION_CONNECT_TIMEOUT: v = h->timeouts.connect; break;
        case INTERNET_OPTION_RECEIVE_TIMEOUT: v = h->timeouts.receive; break;
        case INTERNET_OPTION_SEND_TIMEOUT: v = h->timeouts.send; break;
        default: SetLastError(ERROR_INTERNET_INVALID_OPTION); return FALSE;
    }
    // A null or small buffer fails but reports the needed size, so callers can ask for it first
    // and then call again.
    if (lpBuffer == nullptr || *lpdwBufferLength < sizeof(DWORD)) {
        *lpdwBufferLength = sizeof(DWORD);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(lpBuffer, &v, sizeof v);
    *lpdwBufferLength = sizeof(DWORD);
    return TRUE;
}
