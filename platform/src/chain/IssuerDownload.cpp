// One fetch of an issuer location with libcurl: its bounds, the proxy, the
// thread's fetch budget and the checked redirects (see IssuerFetch.h).
#include "chain/IssuerFetchShared.h"

#include "platform/chain.h"
#include "platform/wininet.h"

#include <sys/socket.h>

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::chain {

namespace {

constexpr long kFetchMs = 10000;              // one fetch, redirects included
constexpr int kMaxRedirects = 3;

std::mutex g_proxyMutex;
std::string g_proxy;  // "http://host:port", or empty: direct

// The thread's fetch budget (PlatformSetFetchBudget); no pfnBeginFetch: none.
thread_local PLATFORM_FETCH_BUDGET t_budget{};

// libcurl's socket opener: the address it is about to connect to is checked
// first, so that neither a name nor a redirect can lead the fetch to a
// forbidden one.
curl_socket_t OpenCheckedSocket(void*, curlsocktype, curl_sockaddr* address) {
    if (ForbiddenAddress(&address->addr)) return CURL_SOCKET_BAD;
    return socket(address->family, address->socktype, address->protocol);
}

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

// The thread's budget for one fetch: asked at the start, told at the end.
class BudgetedFetch {
public:
    BudgetedFetch() : budget_(t_budget) {}
    // The milliseconds the fetch may take: at most its own limit (kFetchMs,
    // or the budget's shorter one), 0 or less when the budget allows none.
    long Begin() {
        if (!budget_.pfnBeginFetch) return kFetchMs;
        const long own =
            budget_.lFetchMs > 0 && budget_.lFetchMs < kFetchMs ? static_cast<long>(budget_.lFetchMs) : kFetchMs;
        const LONG left = budget_.pfnBeginFetch(budget_.pvContext);
        if (left <= 0) return 0;
        begun_ = true;
        limited_ = left < own;
        return limited_ ? static_cast<long>(left) : own;
    }
    // Whether the budget's time left, not the fetch's own limit, set its end.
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

}  // namespace

// The body at `url`, fetched within the bounds and the thread's budget.
Fetched Fetch(const std::string& url, std::vector<uint8_t>& out, Location* silent) {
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
        if (PlatformTransfersCancelled()) return Fetched::NoTime;  // not the location's answer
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
        long status = 0;
        curl_easy_getinfo(e.get(), CURLINFO_RESPONSE_CODE, &status);
        // A host that was reached directly and gave no answer at all: no
        // connection, or not a status line within the fetch's own limit.
        const bool noAnswer = rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_CONNECT ||
                              rc == CURLE_GOT_NOTHING || (rc == CURLE_OPERATION_TIMEDOUT && status == 0);
        if (noAnswer && proxy.empty() && (rc != CURLE_OPERATION_TIMEDOUT || !budget.Limited())) {
            if (silent) *silent = where;
            return Fetched::Silent;
        }
        if (rc == CURLE_OPERATION_TIMEDOUT) return timedOut();
        if (rc == CURLE_ABORTED_BY_CALLBACK) return Fetched::NoTime;  // cancelled
        if (rc != CURLE_OK || t.tooLong) return Fetched::Nothing;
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

}  // namespace platform::chain

PLATFORM_API void PlatformSetFetchBudget(const PLATFORM_FETCH_BUDGET* pBudget) {
    platform::chain::t_budget = pBudget && pBudget->pfnBeginFetch ? *pBudget : PLATFORM_FETCH_BUDGET{};
}

PLATFORM_API void CertChainSetRetrievalProxy(LPCSTR proxy) {
    std::lock_guard<std::mutex> lock(platform::chain::g_proxyMutex);
    platform::chain::g_proxy = proxy ? proxy : "";
}
