// InternetCrackUrlA: splitting a URL into scheme, user, password, host, port,
// path and extra information.
#include "platform/wininet.h"

#include <cctype>
#include <cstring>
#include <string_view>

namespace {

INTERNET_SCHEME SchemeOf(std::string_view s) {
    auto eq = [&](const char* name) {
        size_t n = std::strlen(name);
        if (s.size() != n) return false;
        for (size_t i = 0; i < n; ++i)
            if (std::tolower(static_cast<unsigned char>(s[i])) != name[i]) return false;
        return true;
    };
    if (eq("http")) return INTERNET_SCHEME_HTTP;
    if (eq("https")) return INTERNET_SCHEME_HTTPS;
    if (eq("ftp")) return INTERNET_SCHEME_FTP;
    if (eq("gopher")) return INTERNET_SCHEME_GOPHER;
    if (eq("file")) return INTERNET_SCHEME_FILE;
    return INTERNET_SCHEME_UNKNOWN;
}

INTERNET_PORT DefaultPort(INTERNET_SCHEME scheme) {
    switch (scheme) {
        case INTERNET_SCHEME_HTTP: return 80;
        case INTERNET_SCHEME_HTTPS: return 443;
        case INTERNET_SCHEME_FTP: return 21;
        case INTERNET_SCHEME_GOPHER: return 70;
        default: return 0;
    }
}

// Stores one component as the caller asked for it; false when a copy does
// not fit (the needed size, NUL included, is then in *len).
bool Store(std::string_view part, LPSTR* ptr, DWORD* len) {
    if (*ptr == nullptr) {
        if (*len != 0) {
            *ptr = part.empty() ? nullptr : const_cast<LPSTR>(part.data());
            *len = static_cast<DWORD>(part.size());
        }
        return true;
    }
    if (*len <= part.size()) {
        *len = static_cast<DWORD>(part.size() + 1);
        return false;
    }
    std::memcpy(*ptr, part.data(), part.size());
    (*ptr)[part.size()] = '\0';
    *len = static_cast<DWORD>(part.size());
    return true;
}

}  // namespace

PLATFORM_API BOOL InternetCrackUrlA(LPCSTR lpszUrl, DWORD dwUrlLength, DWORD /*dwFlags*/,
                                    LPURL_COMPONENTSA uc) {
    if (lpszUrl == nullptr || uc == nullptr || uc->dwStructSize < sizeof(URL_COMPONENTSA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string_view url(lpszUrl, dwUrlLength ? strnlen(lpszUrl, dwUrlLength) : std::strlen(lpszUrl));

    size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) {
        SetLastError(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
        return FALSE;
    }
    std::string_view schemeText = url.substr(0, colon);
    for (char c : schemeText) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
            SetLastError(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
            return FALSE;
        }
    }
    INTERNET_SCHEME scheme = SchemeOf(schemeText);
    std::string_view rest = url.substr(colon + 1);
    std::string_view authority;
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        size_t end = rest.find_first_of("/?#");
        authority = rest.substr(0, end == std::string_view::npos ? rest.size() : end);
        rest.remove_prefix(authority.size());
    } else if (scheme != INTERNET_SCHEME_UNKNOWN && scheme != INTERNET_SCHEME_FILE) {
        SetLastError(ERROR_INTERNET_INVALID_URL);
        return FALSE;
    }

    std::string_view user, password, host, portText;
    size_t at = authority.rfind('@');
    std::string_view hostPort = authority;
    if (at != std::string_view::npos) {
        std::string_view userInfo = authority.substr(0, at);
        hostPort = authority.substr(at + 1);
        size_t c = userInfo.find(':');
        user = userInfo.substr(0, c);
        if (c != std::string_view::npos) password = userInfo.substr(c + 1);
    }
    if (!hostPort.empty() && hostPort.front() == '[') {
        size_t close = hostPort.find(']');
        if (close == std::string_view::npos) {
            SetLastError(ERROR_INTERNET_INVALID_URL);
            return FALSE;
        }
        host = hostPort.substr(0, close + 1);
        std::string_view after = hostPort.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                SetLastError(ERROR_INTERNET_INVALID_URL);
                return FALSE;
            }
            portText = after.substr(1);
        }
    } else {
        size_t c = hostPort.find(':');
        host = hostPort.substr(0, c);
        if (c != std::string_view::npos) portText = hostPort.substr(c + 1);
    }
    INTERNET_PORT port = DefaultPort(scheme);
    if (!portText.empty()) {
        unsigned long v = 0;
        for (char ch : portText) {
            if (!std::isdigit(static_cast<unsigned char>(ch)) || (v = v * 10 + (ch - '0')) > 65535) {
                SetLastError(ERROR_INTERNET_INVALID_URL);
                return FALSE;
            }
        }
        port = static_cast<INTERNET_PORT>(v);
    }

    std::string_view path = rest, extra;
    bool wantExtra = uc->lpszExtraInfo != nullptr || uc->dwExtraInfoLength != 0;
    if (wantExtra) {
        size_t q = rest.find_first_of("?#");
        if (q != std::string_view::npos) {
            path = rest.substr(0, q);
            extra = rest.substr(q);
        }
    }

    bool ok = true;
    ok &= Store(schemeText, &uc->lpszScheme, &uc->dwSchemeLength);
    ok &= Store(host, &uc->lpszHostName, &uc->dwHostNameLength);
    ok &= Store(user, &uc->lpszUserName, &uc->dwUserNameLength);
    ok &= Store(password, &uc->lpszPassword, &uc->dwPasswordLength);
    ok &= Store(path, &uc->lpszUrlPath, &uc->dwUrlPathLength);
    ok &= Store(extra, &uc->lpszExtraInfo, &uc->dwExtraInfoLength);
    uc->nScheme = scheme;
    uc->nPort = port;
    if (!ok) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    return TRUE;
}
