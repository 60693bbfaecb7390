// The addresses a fetch of a published issuer location never reaches (see
// IssuerFetchShared.h). IPv6 forms that carry an IPv4 address are judged by
// the IPv4 address they lead to.
#include "chain/IssuerFetchShared.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace platform::chain {

namespace {

// ForbiddenAddress's rules for an IPv4 address, on its own or carried by an
// IPv6 one.
bool ForbiddenIPv4(uint32_t a) {
    const auto in = [a](uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
    if (in(0x7F000000u, 8)) return !kTestBuild;  // 127/8
    return in(0x00000000u, 8) || in(0x0A000000u, 8) || in(0xAC100000u, 12) || in(0xC0A80000u, 16) ||
           in(0xA9FE0000u, 16) || in(0x64400000u, 10) || in(0xC0000000u, 24) || in(0xC6120000u, 15) ||
           in(0xE0000000u, 4) || in(0xF0000000u, 4);
}

// The 32 bits at byte `at` of an IPv6 address.
uint32_t Bits32(const uint8_t* b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

bool Prefix(const uint8_t* b, std::initializer_list<uint8_t> bytes) {
    size_t i = 0;
    for (uint8_t v : bytes)
        if (b[i++] != v) return false;
    return true;
}

bool ForbiddenIPv6(const uint8_t* b) {
    static const uint8_t loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const uint8_t zero[16] = {};
    if (std::memcmp(b, loopback, 16) == 0) return !kTestBuild;
    if (std::memcmp(b, zero, 16) == 0) return true;
    // ::ffff:a.b.c.d (mapped), ::a.b.c.d (compatible) and ::ffff:0:a.b.c.d
    // (translated): the address of their last 32 bits.
    static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    static const uint8_t translated[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0};
    if (std::memcmp(b, mapped, 12) == 0 || std::memcmp(b, zero, 12) == 0 || std::memcmp(b, translated, 12) == 0)
        return ForbiddenIPv4(Bits32(b, 12));
    // 6to4 (2002::/16): the site's IPv4 address follows the prefix, and the
    // relay delivers there.
    if (Prefix(b, {0x20, 0x02})) return ForbiddenIPv4(Bits32(b, 2));
    // Teredo (2001:0::/32): the client's address is the last 32 bits
    // inverted, and the packets go there; bits 32 to 63 are its server's,
    // which is always a public one. Either address forbidden forbids the
    // whole.
    if (Prefix(b, {0x20, 0x01, 0x00, 0x00})) return ForbiddenIPv4(~Bits32(b, 12)) || ForbiddenIPv4(Bits32(b, 4));
    if ((b[0] & 0xFE) == 0xFC) return true;                 // fc00::/7 unique local
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return true;  // fe80::/10 link-local
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) return true;  // fec0::/10 old site-local
    if (b[0] == 0xFF) return true;                           // multicast
    if (Prefix(b, {0x20, 0x01, 0x0D, 0xB8})) return true;     // documentation
    // NAT64 reaches any IPv4 address the translator can: 64:ff9b::/32, the
    // well-known prefix and the local-use one (64:ff9b:1::/48) within it.
    if (Prefix(b, {0x00, 0x64, 0xFF, 0x9B})) return true;
    return false;
}

}  // namespace

bool ForbiddenAddress(const sockaddr* sa) {
    if (sa->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(sa);
        return ForbiddenIPv4(ntohl(v4->sin_addr.s_addr));
    }
    if (sa->sa_family == AF_INET6) return ForbiddenIPv6(reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr.s6_addr);
    return true;  // no other family is reached
}

}  // namespace platform::chain
