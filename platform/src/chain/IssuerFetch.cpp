// The retrieval of missing issuers from their published locations (see
// IssuerFetch.h).
#include "chain/IssuerFetch.h"

#include "platform/chain.h"
#include "platform/wininet.h"

#include "core/Paths.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::chain {

namespace {

using ossl::X509Ptr;

constexpr size_t kMaxLocations = 4;           // of one certificate
constexpr size_t kMaxBodyBytes = 1024 * 1024;  // of one location
constexpr long kFetchMs = 10000;              // one fetch, redirects included
constexpr int kMaxRedirects = 3;
constexpr size_t kMaxUrlLength = 2048;
constexpr long long kKeepSeconds = 24 * 60 * 60;  // a fetched answer, on disk and in memory
constexpr long long kKeepFailureSeconds = 10 * 60;  // a location that gave nothing, in memory only
constexpr size_t kMaxRemembered = 512;              // locations the process keeps
#ifdef LUMIDOR_TESTING
constexpr bool kTestBuild = true;
#else
constexpr bool kTestBuild = false;
#endif

std::mutex g_proxyMutex;
std::string g_proxy;  // "http://host:port", or empty: direct

// The thread's fetch budget (PlatformSetFetchBudget); no pfnBeginFetch: none.
thread_local PLATFORM_FETCH_BUDGET t_budget{};

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// ---- where a location may point ----

// Whether an address is one a certificate's maker must not make the user's
// machine reach: loopback (allowed in a test build), link-local, private,
// unspecified, multicast or reserved.
bool ForbiddenIPv4(uint32_t a) {
    const auto in = [a](uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
    if (in(0x7F000000u, 8)) return !kTestBuild;  // 127/8
    return in(0x00000000u, 8) || in(0x0A000000u, 8) || in(0xAC100000u, 12) || in(0xC0A80000u, 16) ||
           in(0xA9FE0000u, 16) || in(0x64400000u, 10) || in(0xC0000000u, 24) || in(0xC6120000u, 15) ||
           in(0xE0000000u, 4) || in(0xF0000000u, 4);
}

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

struct Location {
    std::string scheme, host;
    long port = 0;
};

// The parts of an http or https URL that the rules look at; false for any
// other URL, one with credentials, or a port outside 80 and 443 (outside a
// test build).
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

// Whether every address the host resolves to may be reached (asked before a
// fetch through a proxy, which then connects to the host itself).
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

// libcurl's socket opener: the address it is about to connect to is checked
// first, so that neither a name nor a redirect can lead the fetch to a
// forbidden one.
curl_socket_t OpenCheckedSocket(void*, curlsocktype, curl_sockaddr* address) {
    if (ForbiddenAddress(&address->addr)) return CURL_SOCKET_BAD;
    return socket(address->family, address->socktype, address->protocol);
}

// ---- one fetch ----

struct Transfer {
    std::vector<uint8_t> body;
    bool tooLong = false;
};

size_t Collect(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t len = size * n;
    if (t->body.size() + len > kMaxBodyBytes) {
        t->tooLong = true;
        return 0;
    }
    t->body.insert(t->body.end(), reinterpret_cast<uint8_t*>(data), reinterpret_cast<uint8_t*>(data) + len);
    return len;
}

int Progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return PlatformTransfersCancelled() ? 1 : 0;
}

// Whether a redirect from `from` to `to` is followed: the same host, and the
// same port, or from http to https on their default ports.
bool RedirectAllowed(const Location& from, const Location& to) {
    if (from.host != to.host) return false;
    if (from.scheme == to.scheme) return from.port == to.port;
    return from.scheme == "http" && from.port == 80 && to.scheme == "https" && to.port == 443;
}

enum class Fetched {
    Body,     // a whole body came back
    Nothing,  // the location gave nothing usable within the fetch's own bounds
    NoTime,   // the thread's budget allowed no fetch, or ran out during it
};

// The thread's budget for one fetch: asked at the start, told at the end.
class BudgetedFetch {
public:
    BudgetedFetch() : budget_(t_budget) {}
    // The milliseconds the fetch may take: at most kFetchMs, 0 or less when
    // the budget allows none.
    long Begin() {
        if (!budget_.pfnBeginFetch) return kFetchMs;
        const LONG left = budget_.pfnBeginFetch(budget_.pvContext);
        if (left <= 0) return 0;
        begun_ = true;
        limited_ = left < kFetchMs;
        return limited_ ? static_cast<long>(left) : kFetchMs;
    }
    // Whether the budget, not the fetch's own 10 s, set its end.
    bool Limited() const { return limited_; }
    // The fetch ran to the end of the time the budget gave it.
    void OutOfTime() { outOfTime_ = limited_; }
    ~BudgetedFetch() {
        if (begun_ && budget_.pfnEndFetch) budget_.pfnEndFetch(budget_.pvContext, outOfTime_ ? TRUE : FALSE);
    }
    BudgetedFetch(const BudgetedFetch&) = delete;
    BudgetedFetch& operator=(const BudgetedFetch&) = delete;

private:
    PLATFORM_FETCH_BUDGET budget_;
    bool begun_ = false;
    bool limited_ = false;
    bool outOfTime_ = false;
};

// The body at `url`, fetched within the bounds and the thread's budget.
Fetched Fetch(const std::string& url, std::vector<uint8_t>& out) {
    static std::once_flag init;
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::string proxy;
    {
        std::lock_guard<std::mutex> lock(g_proxyMutex);
        proxy = g_proxy;
    }
    std::string current = url;
    Location where;
    if (!ParseLocation(current, where)) return Fetched::Nothing;
    BudgetedFetch budget;
    const long allowed = budget.Begin();
    if (allowed <= 0) return Fetched::NoTime;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(allowed);
    // Out of time: for want of budget, the location has not had its chance.
    const Fetched outOfTime = budget.Limited() ? Fetched::NoTime : Fetched::Nothing;
    auto timedOut = [&] {
        budget.OutOfTime();
        return outOfTime;
    };
    for (int hop = 0; hop <= kMaxRedirects; ++hop) {
        if (PlatformTransfersCancelled()) return Fetched::Nothing;
        if (!proxy.empty() && !HostAllowed(where.host)) return Fetched::Nothing;
        const long left = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
        if (left <= 0) return timedOut();
        std::unique_ptr<CURL, void (*)(CURL*)> e(curl_easy_init(), curl_easy_cleanup);
        if (!e) return Fetched::Nothing;
        Transfer t;
        curl_easy_setopt(e.get(), CURLOPT_URL, current.c_str());
        curl_easy_setopt(e.get(), CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e.get(), CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(e.get(), CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e.get(), CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(e.get(), CURLOPT_TIMEOUT_MS, left);
        curl_easy_setopt(e.get(), CURLOPT_CONNECTTIMEOUT_MS, left);
        curl_easy_setopt(e.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxBodyBytes));
        curl_easy_setopt(e.get(), CURLOPT_USERAGENT, "Lumidor");
        // The revocation downloads' proxy, or none (an empty text also keeps
        // libcurl from taking one from the environment).
        curl_easy_setopt(e.get(), CURLOPT_PROXY, proxy.c_str());
        if (!proxy.empty()) curl_easy_setopt(e.get(), CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
        else curl_easy_setopt(e.get(), CURLOPT_OPENSOCKETFUNCTION, OpenCheckedSocket);
        curl_easy_setopt(e.get(), CURLOPT_WRITEFUNCTION, Collect);
        curl_easy_setopt(e.get(), CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(e.get(), CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(e.get(), CURLOPT_XFERINFOFUNCTION, Progress);
        const CURLcode rc = curl_easy_perform(e.get());
        if (rc == CURLE_OPERATION_TIMEDOUT) return timedOut();
        if (rc != CURLE_OK || t.tooLong) return Fetched::Nothing;
        long status = 0;
        curl_easy_getinfo(e.get(), CURLINFO_RESPONSE_CODE, &status);
        if (status == 200) {
            out = std::move(t.body);
            return Fetched::Body;
        }
        if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) return Fetched::Nothing;
        char* next = nullptr;
        if (curl_easy_getinfo(e.get(), CURLINFO_REDIRECT_URL, &next) != CURLE_OK || !next) return Fetched::Nothing;
        Location to;
        const std::string target = next;
        if (!ParseLocation(target, to) || !RedirectAllowed(where, to)) return Fetched::Nothing;
        current = target;
        where = to;
    }
    return Fetched::Nothing;
}

// ---- what a location holds ----

void TakeStack(STACK_OF(X509)* certs, std::vector<X509Ptr>& into) {
    for (int i = 0; certs && i < sk_X509_num(certs); ++i) {
        X509* x = sk_X509_value(certs, i);
        if (x && X509_up_ref(x)) into.emplace_back(x);
    }
}

bool FromPkcs7(PKCS7* p7, std::vector<X509Ptr>& into) {
    if (!p7) return false;
    if (OBJ_obj2nid(p7->type) == NID_pkcs7_signed && p7->d.sign) TakeStack(p7->d.sign->cert, into);
    PKCS7_free(p7);
    return true;
}

// The certificates of a body: a DER certificate, a DER PKCS #7 bundle, or
// PEM text holding certificates or bundles.
std::vector<X509Ptr> ParseBody(const std::vector<uint8_t>& body) {
    std::vector<X509Ptr> certs;
    if (body.empty()) return certs;
    if (X509Ptr one = ossl::ParseX509(body.data(), body.size())) {
        certs.push_back(std::move(one));
        return certs;
    }
    const unsigned char* p = body.data();
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(body.size()));
    if (p7 && p == body.data() + body.size()) {
        FromPkcs7(p7, certs);
        ERR_clear_error();
        return certs;
    }
    if (p7) PKCS7_free(p7);
    ossl::BioPtr bio(BIO_new_mem_buf(body.data(), static_cast<int>(body.size())));
    if (!bio) return certs;
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    while (PEM_read_bio(bio.get(), &name, &header, &data, &len) == 1) {
        const std::string kind = name ? name : "";
        if (kind == "CERTIFICATE" || kind == "X509 CERTIFICATE" || kind == "TRUSTED CERTIFICATE") {
            if (X509Ptr x = ossl::ParseX509(data, static_cast<size_t>(len))) certs.push_back(std::move(x));
        } else if (kind == "PKCS7" || kind == "CERTIFICATE CHAIN") {
            const unsigned char* q = data;
            FromPkcs7(d2i_PKCS7(nullptr, &q, len), certs);
        }
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(data);
        name = header = nullptr;
        data = nullptr;
    }
    ERR_clear_error();
    return certs;
}

// ---- the caches ----

std::string CacheFolder() {
    const char* v = std::getenv("XDG_CACHE_HOME");
    std::string base;
    if (v && v[0] == '/') base = v;
    else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/') return std::string();
        base = std::string(home) + "/.cache";
    }
    return base + "/lumidor/issuers";
}

// The file of a URL in the cache folder: the hexadecimal SHA-256 of the URL.
std::string CacheName(const std::string& url) {
    unsigned char digest[32];
    unsigned int n = 0;
    if (!EVP_Digest(url.data(), url.size(), digest, &n, EVP_sha256(), nullptr)) return std::string();
    static const char* hex = "0123456789abcdef";
    std::string name;
    for (unsigned i = 0; i < n; ++i) {
        name += hex[digest[i] >> 4];
        name += hex[digest[i] & 15];
    }
    return name + ".crt";
}

long long NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The cached body of `url`: a file of the user's own, 0600 in a folder of the
// user's own that no one else can reach, younger than a day, whose first line
// is the URL itself.
bool ReadCached(const std::string& url, std::vector<uint8_t>& body) {
    const std::string folder = CacheFolder();
    const std::string name = CacheName(url);
    if (folder.empty() || name.empty()) return false;
    struct stat dir {};
    if (lstat(folder.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode) || dir.st_uid != geteuid() || (dir.st_mode & 077))
        return false;
    std::vector<uint8_t> file;
    struct stat st {};
    if (ReadRegularFile(folder + "/" + name, file, kMaxBodyBytes + kMaxUrlLength + 1, &st) != ReadStatus::Ok) return false;
    if (st.st_uid != geteuid() || (st.st_mode & 077)) return false;
    const long long age = NowSeconds() - static_cast<long long>(st.st_mtime);
    if (age < 0 || age >= kKeepSeconds) {
        unlink((folder + "/" + name).c_str());  // expired: the next fetch writes it anew
        return false;
    }
    if (file.size() <= url.size() || std::memcmp(file.data(), url.data(), url.size()) != 0 || file[url.size()] != '\n')
        return false;
    body.assign(file.begin() + static_cast<long>(url.size()) + 1, file.end());
    return true;
}

void WriteCached(const std::string& url, const std::vector<uint8_t>& body) {
    const std::string folder = CacheFolder();
    const std::string name = CacheName(url);
    if (folder.empty() || name.empty()) return;
    const auto slash = folder.find_last_of('/');
    if (!MakeDirs(folder.substr(0, slash), 0700) || !MakeDirs(folder, 0700)) return;
    struct stat dir {};
    if (lstat(folder.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode) || dir.st_uid != geteuid() || (dir.st_mode & 077))
        return;  // a folder others can reach is neither read nor written
    std::string data = url + "\n";
    data.append(reinterpret_cast<const char*>(body.data()), body.size());
    WriteFileAtomic(folder + "/" + name, data, 0600);
}

struct Kept {
    long long when = 0;
    std::vector<X509Ptr> certs;  // empty: nothing usable came
};

struct Cache {
    std::mutex mutex;
    std::map<std::string, Kept> byUrl;
    std::map<std::string, std::shared_ptr<std::mutex>> inFlight;
};

Cache& TheCache() {
    static Cache* cache = new Cache();  // used by chains built while the process ends
    return *cache;
}

std::vector<X509Ptr> Copies(const std::vector<X509Ptr>& certs) {
    std::vector<X509Ptr> out;
    for (auto& c : certs)
        if (X509_up_ref(c.get())) out.emplace_back(c.get());
    return out;
}

// The process's answer for `url`, when it has one younger than a day.
bool Remembered(Cache& cache, const std::string& url, std::vector<X509Ptr>& out) {
    std::lock_guard<std::mutex> lock(cache.mutex);
    auto it = cache.byUrl.find(url);
    if (it == cache.byUrl.end()) return false;
    const long long keep = it->second.certs.empty() ? kKeepFailureSeconds : kKeepSeconds;
    if (NowSeconds() - it->second.when >= keep) return false;
    out = Copies(it->second.certs);
    return true;
}

}  // namespace

std::vector<std::string> CaIssuerLocations(X509* cert) {
    std::vector<std::string> urls;
    int crit = 0;
    auto* aia = static_cast<AUTHORITY_INFO_ACCESS*>(X509_get_ext_d2i(cert, NID_info_access, &crit, nullptr));
    ERR_clear_error();
    if (!aia) return urls;
    for (int i = 0; i < sk_ACCESS_DESCRIPTION_num(aia) && urls.size() < kMaxLocations; ++i) {
        ACCESS_DESCRIPTION* ad = sk_ACCESS_DESCRIPTION_value(aia, i);
        if (OBJ_obj2nid(ad->method) != NID_ad_ca_issuers || ad->location->type != GEN_URI) continue;
        const ASN1_IA5STRING* uri = ad->location->d.uniformResourceIdentifier;
        std::string url(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)), static_cast<size_t>(ASN1_STRING_length(uri)));
        if (url.find('\0') != std::string::npos) continue;
        const std::string lower = Lower(url.substr(0, 8));
        if (lower.rfind("http://", 0) != 0 && lower.rfind("https://", 0) != 0) continue;
        if (std::find(urls.begin(), urls.end(), url) == urls.end()) urls.push_back(url);
    }
    AUTHORITY_INFO_ACCESS_free(aia);
    return urls;
}

std::vector<X509Ptr> CertificatesAt(const std::string& url, bool* fetched) {
    if (fetched) *fetched = false;
    Cache& cache = TheCache();
    std::vector<X509Ptr> out;
    if (Remembered(cache, url, out)) return out;
    // One fetch of a URL at a time: a second chain that needs it waits for
    // the first one's answer.
    std::shared_ptr<std::mutex> mine;
    {
        std::lock_guard<std::mutex> lock(cache.mutex);
        auto& slot = cache.inFlight[url];
        if (!slot) slot = std::make_shared<std::mutex>();
        mine = slot;
    }
    std::lock_guard<std::mutex> one(*mine);
    if (Remembered(cache, url, out)) return out;

    std::vector<uint8_t> body;
    std::vector<X509Ptr> certs;
    if (ReadCached(url, body)) certs = ParseBody(body);
    if (certs.empty()) {
        body.clear();
        if (fetched) *fetched = true;
        const Fetched got = Fetch(url, body);
        if (got == Fetched::Body) {
            certs = ParseBody(body);
            if (!certs.empty()) WriteCached(url, body);
        } else if (got == Fetched::NoTime) {
            // Not the location's answer: the next chain that needs it asks.
            std::lock_guard<std::mutex> lock(cache.mutex);
            cache.inFlight.erase(url);
            return certs;
        }
    }
    std::lock_guard<std::mutex> lock(cache.mutex);
    // Bounded, whatever number of locations the files met name: the oldest
    // answer makes room.
    if (cache.byUrl.size() >= kMaxRemembered && cache.byUrl.find(url) == cache.byUrl.end()) {
        auto oldest = cache.byUrl.begin();
        for (auto it = cache.byUrl.begin(); it != cache.byUrl.end(); ++it)
            if (it->second.when < oldest->second.when) oldest = it;
        cache.byUrl.erase(oldest);
    }
    Kept& k = cache.byUrl[url];
    k.when = NowSeconds();
    k.certs = Copies(certs);
    cache.inFlight.erase(url);
    return certs;
}

std::vector<X509Ptr> UsableIssuers(X509* child, const std::vector<X509Ptr>& candidates) {
    std::vector<X509Ptr> usable;
    for (auto& c : candidates) {
        X509* x = c.get();
        if (X509_NAME_cmp(X509_get_subject_name(x), X509_get_issuer_name(child)) != 0) continue;
        const uint32_t flags = X509_get_extension_flags(x);
        if (flags & EXFLAG_INVALID) continue;
        if (!(flags & EXFLAG_BCONS) || !(flags & EXFLAG_CA)) continue;
        if ((flags & EXFLAG_KUSAGE) && !(X509_get_key_usage(x) & KU_KEY_CERT_SIGN)) continue;
        EVP_PKEY* key = X509_get0_pubkey(x);
        const bool verifies = key && X509_verify(child, key) == 1;
        ERR_clear_error();
        if (!verifies) continue;
        if (X509_up_ref(x)) usable.emplace_back(x);
    }
    return usable;
}

}  // namespace platform::chain

PLATFORM_API void PlatformSetFetchBudget(const PLATFORM_FETCH_BUDGET* pBudget) {
    platform::chain::t_budget = pBudget && pBudget->pfnBeginFetch ? *pBudget : PLATFORM_FETCH_BUDGET{};
}

PLATFORM_API void CertChainSetRetrievalProxy(LPCSTR proxy) {
    std::lock_guard<std::mutex> lock(platform::chain::g_proxyMutex);
    platform::chain::g_proxy = proxy ? proxy : "";
}
