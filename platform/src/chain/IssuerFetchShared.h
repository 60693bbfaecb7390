// What the pieces of the issuer retrieval share: its bounds, the rules of
// where a location may point, one fetch, and the disk cache. Internal to the
// chain code (see IssuerFetch.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct sockaddr;

namespace platform::chain {

inline constexpr size_t kMaxBodyBytes = 1024 * 1024;  // of one location
inline constexpr size_t kMaxUrlLength = 2048;
inline constexpr long long kKeepSeconds = 24 * 60 * 60;  // a fetched answer, on disk and in memory
// A location that gave nothing usable, on disk and in memory: long enough
// that the next start does not wait for it again, short enough that an
// offline moment is soon forgotten.
inline constexpr long long kKeepFailureSeconds = 10 * 60;
#ifdef LUMIDOR_TESTING
inline constexpr bool kTestBuild = true;
#else
inline constexpr bool kTestBuild = false;
#endif

// ASCII lower case.
std::string Lower(std::string s);

// ---- the addresses never reached (IssuerAddress.cpp) ----

// Whether an address is one a certificate's maker must not make the user's
// machine reach: loopback (allowed in a test build), link-local, private,
// unspecified, multicast or reserved; an IPv6 address that carries an IPv4
// one (mapped, compatible, translated, 6to4, Teredo) by the rules of what it
// carries, and NAT64 prefixes not at all.
bool ForbiddenAddress(const sockaddr* sa);

// ---- where a location may point (IssuerLocation.cpp) ----

struct Location {
    std::string scheme, host;
    long port = 0;
};

// The parts of an http or https URL that the rules look at; false for any
// other URL, one with credentials, or a port outside 80 and 443 (outside a
// test build).
bool ParseLocation(const std::string& url, Location& out);

// Whether every address the host resolves to may be reached (asked before a
// fetch through a proxy, which then connects to the host itself).
bool HostAllowed(const std::string& host);

// Whether a redirect from `from` to `to` is followed: the same host, and the
// same port, or from http to https on their default ports.
bool RedirectAllowed(const Location& from, const Location& to);

// The cache key under which a host that gave no answer at all is
// remembered: a text no location's URL can be (it has a space).
std::string SilentHostKey(const Location& where);

// ---- one fetch (IssuerDownload.cpp) ----

enum class Fetched {
    Body,     // a whole body came back
    Nothing,  // the location gave nothing usable within the fetch's own bounds
    Silent,   // as Nothing, and its host gave no answer at all: no connection
              // could be made, or not a byte came within the fetch's own limit
    NoTime,   // the thread's budget allowed no fetch, or ran out during it
};

// The body at `url`, fetched within the bounds and the thread's budget.
// `silent` receives the host that gave no answer (Fetched::Silent: the
// location's, or that of a redirect it led to).
Fetched Fetch(const std::string& url, std::vector<uint8_t>& out, Location* silent = nullptr);

// ---- the disk cache (IssuerDiskCache.cpp) ----

long long NowSeconds();

enum class Cached {
    None,    // no entry that may be believed
    Body,    // the location's body
    Failed,  // the location gave nothing usable a short while ago
};

// The cached answer of `url`: a file of the user's own, 0600 in a folder of
// the user's own that no one else can reach on a path no one else can change,
// whose first line is the URL itself, followed by the body; an entry without
// a body says that the location gave nothing. A body is kept a day, a failure
// kKeepFailureSeconds. `age` receives the entry's age in seconds.
Cached ReadCached(const std::string& url, std::vector<uint8_t>& body, long long* age = nullptr);

// Keeps a location's body, or (empty) the failure of a location that gave
// nothing usable.
void WriteCached(const std::string& url, const std::vector<uint8_t>& body);

}  // namespace platform::chain
