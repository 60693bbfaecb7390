// InternetCrackUrlA: splitting a URL into scheme, user, password, host, port,
// path and extra information.
#include "platform/wininet.h"

#include <cctype>
#include <cstring>
#include <string_view>

namespace {

// Splits a URL into views over the caller's text, then copies them, or points to them, in the
// caller's structure. CrackUrl runs the splitters in a fixed order, since each works on what an
// earlier one found: scheme, authority, host and port text, port number, then path. The first to
// fail gives the error code and nothing is stored. Once the whole URL has parsed,
// InternetCrackUrlA hands each part to Store, which picks the output form from the caller's
// pointer and length.
INTERNET_SCHEME SchemeOf(std::string_view s) {
    // Only `s` is folded to lower case, so the names passed in must be lower case already: "HTTP"
    // matches "http".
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
        // File and unknown schemes have no default, so their port stays 0 unless the URL writes
        // one.
        default: return 0;
    }
}

// Stores one component as the caller asked for it; false when a copy does
// not fit (the needed size, NUL included, is then in *len).
bool Store(std::string_view part, LPSTR* ptr, DWORD* len) {
    // A null pointer with a non-zero length asks for a pointer into the URL itself: there is no
    // copy and no NUL at the end of the part, so *len alone bounds it. With a zero length too, the
    // part is not wanted and both fields stay as they are.
    if (*ptr == nullptr) {
        if (*len != 0) {
            *ptr = part.empty() ? nullptr : const_cast<LPSTR>(part.data());
            *len = static_cast<DWORD>(part.size());
        }
        return true;
    }
    // The NUL needs room as well: a 5-character part with *len 5 fails and writes back 6, while
    // with *len 6 it is copied and *len becomes 5.
    if (*len <= part.size()) {
        *len = static_cast<DWORD>(part.size() + 1);
        return false;
    }
    std::memcpy(*ptr, part.data(), part.size());
    (*ptr)[part.size()] = '\0';
    *len = static_cast<DWORD>(part.size());
    return true;
}

// The parts of a URL, as views into it.
struct UrlParts {
    // These views own nothing and hold only as long as the URL text does. portText stays as
    // written until ParsePort turns it into `port`.
    std::string_view schemeText, user, password, host, portText, path, extra;
    INTERNET_SCHEME scheme = INTERNET_SCHEME_UNKNOWN;
    INTERNET_PORT port = 0;
};

// The scheme before the first colon, and what follows it in `rest`; 0, or
// the error to set.
DWORD SplitScheme(std::string_view url, UrlParts& u, std::string_view& rest) {
    size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    u.schemeText = url.substr(0, colon);
    // This also turns away text whose first colon is not a scheme's: "/a:b" would give the scheme
    // "/a", and the slash fails.
    for (char c : u.schemeText)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    u.scheme = SchemeOf(u.schemeText);
    rest = url.substr(colon + 1);
    return 0;
}

// The "//" authority at the front of `rest`, taken off it; a known scheme
// other than file needs one.
DWORD SplitAuthority(const UrlParts& u, std::string_view& rest, std::string_view& authority) {
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        // The delimiter stays in `rest` as the start of the path: "//h?x=1" gives the authority
        // "h" and leaves "?x=1".
        size_t end = rest.find_first_of("/?#");
        authority = rest.substr(0, end == std::string_view::npos ? rest.size() : end);
        rest.remove_prefix(authority.size());
    } else if (u.scheme != INTERNET_SCHEME_UNKNOWN && u.scheme != INTERNET_SCHEME_FILE) {
        return ERROR_INTERNET_INVALID_URL;
    }
    // A file or unknown scheme without "//" arrives here with an empty authority, and all of
    // `rest` becomes the path: "mailto:a@b" has no host and the path "a@b".
    return 0;
}

// user:password@host:port, the host possibly a bracketed IPv6 address.
DWORD SplitHostPort(std::string_view authority, UrlParts& u) {
    // The last '@' ends the user part, so a password may hold one: "u:p@q@h:81" gives user "u",
    // password "p@q", host "h" and port text "81".
    size_t at = authority.rfind('@');
    std::string_view hostPort = authority;
    if (at != std::string_view::npos) {
        std::string_view userInfo = authority.substr(0, at);
        hostPort = authority.substr(at + 1);
        size_t c = userInfo.find(':');
        u.user = userInfo.substr(0, c);
        if (c != std::string_view::npos) u.password = userInfo.substr(c + 1);
    }
    // A bracketed address has colons of its own, so the port is looked for only after the ']'. The
    // brackets stay in the host: "[::1]:8080" gives "[::1]" and "8080".
    if (!hostPort.empty() && hostPort.front() == '[') {
        size_t close = hostPort.find(']');
        if (close == std::string_view::npos) return ERROR_INTERNET_INVALID_URL;
        u.host = hostPort.substr(0, close + 1);
        std::string_view after = hostPort.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return ERROR_INTERNET_INVALID_URL;
            u.portText = after.substr(1);
        }
    } else {
        size_t c = hostPort.find(':');
        u.host = hostPort.substr(0, c);
        if (c != std::string_view::npos) u.portText = hostPort.substr(c + 1);
    }
    return 0;
}

// The port written, else the scheme's own.
DWORD ParsePort(UrlParts& u) {
    u.port = DefaultPort(u.scheme);
    // Both "h" and "h:" end here with the default port.
    if (u.portText.empty()) return 0;
    unsigned long v = 0;
    // The limit is tested after each digit, so a long run of digits stops before v can overflow:
    // "65536" goes through 6, 65, 655 and 6553, then fails at 65536.
    for (char ch : u.portText)
        if (!std::isdigit(static_cast<unsigned char>(ch)) || (v = v * 10 + (ch - '0')) > 65535)
            return ERROR_INTERNET_INVALID_URL;
    u.port = static_cast<INTERNET_PORT>(v);
    return 0;
}

DWORD CrackUrl(std::string_view url, bool wantExtra, UrlParts& u) {
    std::string_view rest, authority;
    if (DWORD err = SplitScheme(url, u, rest)) return err;
    if (DWORD err = SplitAuthority(u, rest, authority)) return err;
    if (DWORD err = SplitHostPort(authority, u)) return err;
    if (DWORD err = ParsePort(u)) return err;
    u.path = rest;
    // "/a?b#c" becomes the path "/a" and the extra "?b#c". If the caller did not ask for the
    // extra, the path keeps the whole text.
    if (wantExtra) {
        size_t q = rest.find_first_of("?#");
        if (q != std::string_view::npos) {
            u.path = rest.substr(0, q);
            u.extra = rest.substr(q);
        }
    }
    return 0;
}

}  // namespace

PLATFORM_API BOOL InternetCrackUrlA(LPCSTR lpszUrl, DWORD dwUrlLength, DWORD /*dwFlags*/,
                                    LPURL_COMPONENTSA uc) {
    if (lpszUrl == nullptr || uc == nullptr || uc->dwStructSize < sizeof(URL_COMPONENTSA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Length 0 means the text runs to its NUL. With a length given, an earlier NUL still ends it.
    std::string_view url(lpszUrl, dwUrlLength ? strnlen(lpszUrl, dwUrlLength) : std::strlen(lpszUrl));
    UrlParts u;
    if (DWORD err = CrackUrl(url, uc->lpszExtraInfo != nullptr || uc->dwExtraInfoLength != 0, u)) {
        SetLastError(err);
        return FALSE;
    }
    bool ok = true;
    // `&=` does not short-circuit, so each Store runs even after one has failed, and a single call
    // reports the needed size of every buffer that is too small.
    ok &= Store(u.schemeText, &uc->lpszScheme, &uc->dwSchemeLength);
    ok &= Store(u.host, &uc->lpszHostName, &uc->dwHostNameLength);
    ok &= Store(u.user, &uc->lpszUserName, &uc->dwUserNameLength);
    ok &= Store(u.password, &uc->lpszPassword, &uc->dwPasswordLength);
    ok &= Store(u.path, &uc->lpszUrlPath, &uc->dwUrlPathLength);
    ok &= Store(u.extra, &uc->lpszExtraInfo, &uc->dwExtraInfoLength);
    uc->nScheme = u.scheme;
    uc->nPort = u.port;
    if (!ok) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    return TRUE;
}
