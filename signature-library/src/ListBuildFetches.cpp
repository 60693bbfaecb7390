// One list build's fetches: its deadline and its results by URL (see
// ListBuildFetches.h).
#include "ListBuildFetches.h"

#include <compare>
#include <cstring>

#include "DownloadClock.h"
#include "platform/chain.h"

namespace marsibel {

namespace {

thread_local ListBuildFetches* t_current = nullptr;
thread_local CallFetchDeadline* t_call = nullptr;

// The platform's fetches of missing issuers, charged to the deadline of the
// current build or call: each may take what is left, and its time is spent.
LONG BeginIssuerFetch(void* context) {
    FetchDeadline& d = *static_cast<FetchDeadline*>(context);
    const long long left = d.LeftNow().count();
    if (left <= 0) return 0;
    d.BeginSpending();
    return left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<LONG>(left);
}

// A fetch that ran to the end of the time it was given has used up the
// deadline, whatever its own clock measured.
void EndIssuerFetch(void* context, BOOL outOfTime) {
    FetchDeadline& d = *static_cast<FetchDeadline*>(context);
    d.EndSpending();
    if (outOfTime) d.SpendAll();
}

bool SameBytes(const std::vector<uint8_t>& bytes, PCCERT_CONTEXT cert) {
    return bytes.size() == cert->cbCertEncoded &&
           (bytes.empty() || std::memcmp(bytes.data(), cert->pbCertEncoded, bytes.size()) == 0);
}

}  // namespace

FetchDeadline::FetchDeadline(uint32_t budgetMs) : budget_(budgetMs) {}

std::chrono::milliseconds FetchDeadline::LeftNow() const {
    auto spent = spent_;
    if (open_ > 0) spent += std::chrono::duration_cast<std::chrono::milliseconds>(NetNow() - running_);
    return budget_ - spent;
}

bool FetchDeadline::Passed() const { return LeftNow().count() <= 0; }

void FetchDeadline::BeginSpending() {
    if (open_++ == 0) running_ = NetNow();
}

void FetchDeadline::SpendAll() {
    if (spent_ < budget_) spent_ = budget_;
}

void FetchDeadline::EndSpending() {
    if (open_ > 0 && --open_ == 0) spent_ += std::chrono::duration_cast<std::chrono::milliseconds>(NetNow() - running_);
}

FetchDeadline::Spending::Spending(FetchDeadline& d) : deadline_(d) { deadline_.BeginSpending(); }

FetchDeadline::Spending::~Spending() { deadline_.EndSpending(); }

int FetchDeadline::PollsLeft() const {
    const auto left = LeftNow().count();
    if (left <= 0) return 0;
    const long long polls = (left + kDownloadPollMs - 1) / kDownloadPollMs;
    return polls > kDownloadMaxPolls ? kDownloadMaxPolls : static_cast<int>(polls);
}

const CRL_FETCH_RESULT* ListBuildFetches::List::CheckFor(PCCERT_CONTEXT issuer) const {
    for (const auto& [bytes, result] : checks)
        if (SameBytes(bytes, issuer)) return &result;
    return nullptr;
}

void ListBuildFetches::List::RememberCheck(PCCERT_CONTEXT issuer, CRL_FETCH_RESULT result) {
    checks.emplace_back(std::vector<uint8_t>(issuer->pbCertEncoded, issuer->pbCertEncoded + issuer->cbCertEncoded),
                        result);
}

ListBuildFetches::ListBuildFetches(uint32_t budgetMs) : deadline_(budgetMs) {}

ListBuildFetches::List* ListBuildFetches::FindList(const std::string& url) {
    auto it = lists_.find(url);
    return it == lists_.end() ? nullptr : &it->second;
}

ListBuildFetches::List& ListBuildFetches::KeepList(const std::string& url, int32_t code, PCCRL_CONTEXT crl) {
    // emplace, not operator[]: the library exports no C++ names, and
    // operator[] would make it export std::piecewise_construct.
    List& l = lists_.emplace(url, List{}).first->second;
    l.code = code;
    l.crl.reset(crl);
    l.checks.clear();
    return l;
}

ListBuildFetches::Bytes* ListBuildFetches::FindBytes(const std::string& url) {
    auto it = bytes_.find(url);
    return it == bytes_.end() ? nullptr : &it->second;
}

ListBuildFetches::Bytes& ListBuildFetches::KeepBytes(const std::string& url, int32_t code, std::vector<uint8_t> body) {
    Bytes& b = bytes_.emplace(url, Bytes{}).first->second;
    b.code = code;
    b.body = std::move(body);
    return b;
}

ListBuildFetches* ListBuildFetches::Current() { return t_current; }

ListBuildFetchesScope::ListBuildFetchesScope(uint32_t budgetMs)
    : own_(budgetMs), current_(t_current ? t_current : &own_), installed_(t_current == nullptr) {
    if (installed_) {
        t_current = &own_;
        const PLATFORM_FETCH_BUDGET budget{&own_.Deadline(), BeginIssuerFetch, EndIssuerFetch, 0};
        PlatformSetFetchBudget(&budget);
    }
}

ListBuildFetchesScope::~ListBuildFetchesScope() {
    if (installed_) {
        t_current = nullptr;
        // A build inside a call gives the call its deadline back.
        if (t_call) t_call->Install();
        else PlatformSetFetchBudget(nullptr);
    }
}

CallFetchDeadline::CallFetchDeadline(uint32_t budgetMs)
    : deadline_(budgetMs), installed_(t_current == nullptr && t_call == nullptr) {
    if (installed_) {
        t_call = this;
        Install();
    }
}

void CallFetchDeadline::Install() {
    const PLATFORM_FETCH_BUDGET budget{&deadline_, BeginIssuerFetch, EndIssuerFetch, static_cast<LONG>(kCallFetchMs)};
    PlatformSetFetchBudget(&budget);
}

CallFetchDeadline::~CallFetchDeadline() {
    if (installed_) {
        PlatformSetFetchBudget(nullptr);
        t_call = nullptr;
    }
}

}  // namespace marsibel
