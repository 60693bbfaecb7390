// The handles: sessions, connections and requests, opened and closed.
#include "net/HttpInternal.h"

namespace platform::http {

// The live handles are in the layer's handle table (a download thread may
// still use its handles while the process ends: the table is never
// destroyed).
HINTERNET Register(std::shared_ptr<Handle> h) {
    Handle* key = h.get();
    platform::handles::Add(key, platform::handles::Kind::Internet, std::move(h));
    return key;
}

std::shared_ptr<Handle> LookupAny(HINTERNET h) {
    auto found = platform::handles::Acquire<Handle>(h, platform::handles::Kind::Internet);
    if (!found) SetLastError(ERROR_INVALID_HANDLE);
    return found;
}

}  // namespace platform::http

using namespace platform::http;

PLATFORM_API HINTERNET InternetOpenA(LPCSTR lpszAgent, DWORD dwAccessType, LPCSTR lpszProxy,
                                     LPCSTR /*lpszProxyBypass*/, DWORD /*dwFlags*/) {
    GlobalInit();
    auto s = std::make_shared<Session>();
    s->agent = lpszAgent ? lpszAgent : "";
    if (dwAccessType == INTERNET_OPEN_TYPE_PROXY) {
        std::string proxy = lpszProxy ? lpszProxy : "";
        if (proxy.empty()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        // Only HTTP proxies: "http://host:port" or "host:port".
        std::string lower = Lower(proxy);
        if (lower.find("://") != std::string::npos && lower.rfind("http://", 0) != 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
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
    if (!ValidHost(host)) {
        SetLastError(ERROR_INTERNET_INVALID_URL);
        return nullptr;
    }
    auto c = std::make_shared<Connect>();
    c->session = s;
    c->host = host;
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
    if (path.front() != '/') path.insert(path.begin(), '/');
    auto r = std::make_shared<Request>();
    r->connect = c;
    r->verb = verb;
    r->path = path;
    r->version = lpszVersion && *lpszVersion ? lpszVersion : "HTTP/1.1";
    r->flags = dwFlags;
    r->followRedirects = (dwFlags & INTERNET_FLAG_NO_AUTO_REDIRECT) == 0;
    if (lplpszAcceptTypes) {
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
