// Where a published issuer location may lead a fetch: the addresses never
// reached, the URLs accepted, and the redirects followed (see IssuerFetch.h).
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
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

namespace {

// ForbiddenAddress's rules for an IPv4 address, mapped or embedded in an
// IPv6 one included.
bool ForbiddenIPv4(uint32_t a) {
    const auto in = [a](uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
    if (in(0x7F000000u, 8)) return !kTestBuild;  // 127/8
    return in(0x00000000u, 8) || in(0x0A000000u, 8) || in(0xAC100000u, 12) || in(0xC0A80000u, 16) ||
           in(0xA9FE0000u, 16) || in(0x64400000u, 10) || in(0xC0000000u, 24) || in(0xC6120000u, 15) ||
           in(0xE0000000u, 4) || in(0xF0000000u, 4);
}

}  // namespace

bool ForbiddenAddress(const sockaddr* sa) {
    if (sa->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(sa);
        return ForbiddenIPv4(ntohl(v4->sin_addr.s_addr));
    }
    if (sa->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(sa);
        const uint8_t* b = v6->sin6_addr.s6_addr;
        static const uint8_t loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        static const uint8_t zero[16] = {};
        if (std::memcmp(b, loopback, 16) == 0) return !kTestBuild;
        if (std::memcmp(b, zero, 16) == 0) return true;
        // An IPv4 address mapped or embedded: the IPv4 rules.
        static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        if (std::memcmp(b, mapped, 12) == 0 || std::memcmp(b, zero, 12) == 0)
            return ForbiddenIPv4(uint32_t(b[12]) << 24 | uint32_t(b[13]) << 16 | uint32_t(b[14]) << 8 | b[15]);
        if ((b[0] & 0xFE) == 0xFC) return true;                 // fc00::/7 unique local
        if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return true;  // fe80::/10 link-local
        if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) return true;  // fec0::/10 old site-local
        if (b[0] == 0xFF) return true;                           // multicast
        if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0D && b[3] == 0xB8) return true;  // documentation
        if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xFF && b[3] == 0x9B) return true;  // NAT64 to anything
        return false;
    }
    return true;  // no other family is reached
}

bool ParseLocation(const std::string& url, Location& out) {
    if (url.empty() || url.size() > kMaxUrlLength) return false;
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
    if (!take(CURLUPART_SCHEME, out.scheme, 0) || !take(CURLUPART_HOST, out.host, 0) ||
        !take(CURLUPART_PORT, port, CURLU_DEFAULT_PORT))
        return false;
    if (take(CURLUPART_USER, user, 0)) return false;  // no credentials in a location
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
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
    bool ok = true;
    for (addrinfo* a = found; a; a = a->ai_next)
        if (ForbiddenAddress(a->ai_addr)) ok = false;
    freeaddrinfo(found);
    return ok;
}

bool RedirectAllowed(const Location& from, const Location& to) {
    if (from.host != to.host) return false;
    if (from.scheme == to.scheme) return from.port == to.port;
    return from.scheme == "http" && from.port == 80 && to.scheme == "https" && to.port == 443;
}

}  // namespace platform::chain
