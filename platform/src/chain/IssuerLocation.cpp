// Where a published issuer location may lead a fetch: the URLs accepted, the
// hosts asked for through a proxy, and the redirects followed (see
// IssuerFetch.h).
#include "chain/IssuerFetchShared.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <curl/curl.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace platform::chain {

std::string Lower(std::string s) {
    // The cast matters because tolower is undefined for negative values, which a char above 0x7F
    // can be.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool ParseLocation(const std::string& url, Location& out) {
    if (url.empty() || url.size() > kMaxUrlLength) return false;
    // Refused before curl parses anything, so no accepted URL can equal a SilentHostKey, which
    // contains a space.
    for (char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
    std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl_url(), curl_url_cleanup);
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
    char* part = nullptr;
    auto take = [&](CURLUPart which, std::string& into, unsigned flags) {
        part = nullptr;
        if (curl_url_get(u.get(), which, &part, flags) != CURLUE_OK) return false;
        into = part;
        curl_free(part);
        return true;
    };
    std::string port, user;
    // With CURLU_DEFAULT_PORT an https URL that names no port yields 443; without the flag curl
    // would report no port and the URL would be refused.
    if (!take(CURLUPART_SCHEME, out.scheme, 0) || !take(CURLUPART_HOST, out.host, 0) ||
        !take(CURLUPART_PORT, port, CURLU_DEFAULT_PORT))
        return false;
    if (take(CURLUPART_USER, user, 0)) return false;  // no credentials in a location
    // RedirectAllowed and SilentHostKey use these strings exactly as they are, so two spellings of
    // one host must become equal here.
    out.scheme = Lower(out.scheme);
    out.host = Lower(out.host);
    if (out.scheme != "http" && out.scheme != "https") return false;
    out.port = std::strtol(port.c_str(), nullptr, 10);
    if (out.port <= 0 || out.port > 65535) return false;
    if (!kTestBuild && out.port != 80 && out.port != 443) return false;
    return !out.host.empty();
}

bool HostAllowed(const std::string& host) {
    std::string name = host;
    // An IPv6 literal comes from the URL in brackets, which getaddrinfo does not accept.
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
    bool ok = true;
    // One forbidden address refuses the host, since the proxy may connect to any of them.
    for (addrinfo* a = found; a; a = a->ai_next)
        if (ForbiddenAddress(a->ai_addr)) ok = false;
    freeaddrinfo(found);
    return ok;
}

std::string SilentHostKey(const Location& where) {
    // The port is always written out and the path left out, so every location on one scheme, host
    // and port shares the entry.
    return "silent-host " + where.scheme + "://" + where.host + ":" + std::to_string(where.port);
}

bool RedirectAllowed(const Location& from, const Location& to) {
    if (from.host != to.host) return false;
    // A step from https 443 down to http 80 fails the last test, as `from` is not http.
    if (from.scheme == to.scheme) return from.port == to.port;
    return from.scheme == "http" && from.port == 80 && to.scheme == "https" && to.port == 443;
}

}  // namespace platform::chain
