// What one list build fetches from the network: one deadline shared by all
// its downloads, and one result per URL, so that a build asks a server once
// for each URL and, however many signers and distribution points it meets,
// waits no longer in all than one download may.
//
// A build opens a ListBuildFetchesScope; code below it finds the build's
// fetches with ListBuildFetches::Current() (null outside a build, where every
// fetch is made afresh as before). Nothing outlives the build: the next build
// downloads again, so a list changed on its server is seen by it.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Download.h"
#include "Holders.h"
#include "platform/crlfetch.h"
#include "platform/wincrypt.h"

namespace marsibel {

// A budget of download time on the download clock (NetNow): what the
// downloads of a build spend waiting, together. Only the time inside a
// Spending scope counts, so a long build whose downloads are quick never
// runs out, and slow servers share one wait however many they are.
class FetchDeadline {
public:
    explicit FetchDeadline(uint32_t budgetMs = kDownloadDeadlineMs);
    bool Passed() const;
    // The waiter's steps (kDownloadPollMs each) that fit in what is left,
    // at least one while the deadline has not passed; 0 once it has.
    int PollsLeft() const;

    // Starts and ends a span of time charged to the deadline (spans open
    // together are counted once); Spending does both.
    void BeginSpending();
    void EndSpending();
    // Passes the deadline now.
    void SpendAll();

    // Charges the time from its making to its end to the deadline.
    class Spending {
    public:
        explicit Spending(FetchDeadline& d);
        ~Spending();
        Spending(const Spending&) = delete;
        Spending& operator=(const Spending&) = delete;

    private:
        FetchDeadline& deadline_;
    };

    // What is left now (0 or less once the deadline has passed).
    std::chrono::milliseconds LeftNow() const;

private:
    std::chrono::milliseconds budget_;
    std::chrono::milliseconds spent_{0};
    // The Spending scopes open now (an inner one is counted by the outer
    // one) and the start of the outermost.
    int open_ = 0;
    std::chrono::steady_clock::time_point running_{};
};

class ListBuildFetches {
public:
    explicit ListBuildFetches(uint32_t budgetMs = kDownloadDeadlineMs);
    ListBuildFetches(const ListBuildFetches&) = delete;
    ListBuildFetches& operator=(const ListBuildFetches&) = delete;

    FetchDeadline& Deadline() { return deadline_; }

    // A revocation list downloaded in this build: the download's result (1,
    // or its failure code) with the decoded list, and the platform's check
    // of it against each issuer it was checked for (CrlFetchCheckList, by
    // the issuer's whole encoded bytes), so that a list is checked once per
    // issuer and a list that failed a check is never taken as good.
    struct List {
        int32_t code = 0;
        CrlHolder crl;
        std::vector<std::pair<std::vector<uint8_t>, CRL_FETCH_RESULT>> checks;
        // The check against `issuer`, or null when not made yet.
        const CRL_FETCH_RESULT* CheckFor(PCCERT_CONTEXT issuer) const;
        void RememberCheck(PCCERT_CONTEXT issuer, CRL_FETCH_RESULT result);
    };
    List* FindList(const std::string& url);
    // Keeps the download's result (the build holds the list from now on).
    List& KeepList(const std::string& url, int32_t code, PCCRL_CONTEXT crl);

    // Other bytes fetched by URL (such as an authority's certificate): the
    // download's result and its body.
    struct Bytes {
        int32_t code = 0;
        std::vector<uint8_t> body;
    };
    Bytes* FindBytes(const std::string& url);
    Bytes& KeepBytes(const std::string& url, int32_t code, std::vector<uint8_t> body);

    // The fetches of the build running on this thread, or null.
    static ListBuildFetches* Current();

private:
    friend class ListBuildFetchesScope;
    FetchDeadline deadline_;
    std::map<std::string, List> lists_;
    std::map<std::string, Bytes> bytes_;
};

// Makes `fetches` the current build's for this thread while it lives. A
// scope inside another build's keeps the outer one (one deadline for all).
// The outermost scope also gives the platform the build's deadline as the
// thread's fetch budget (PlatformSetFetchBudget): the chains of the build
// fetch missing issuers within the time its revocation downloads leave, and
// those downloads within the time the fetches leave; each fetch gets at most
// its own 10 s.
class ListBuildFetchesScope {
public:
    explicit ListBuildFetchesScope(uint32_t budgetMs = kDownloadDeadlineMs);
    ~ListBuildFetchesScope();
    ListBuildFetchesScope(const ListBuildFetchesScope&) = delete;
    ListBuildFetchesScope& operator=(const ListBuildFetchesScope&) = delete;
    ListBuildFetches& Fetches() { return *current_; }

private:
    ListBuildFetches own_;
    ListBuildFetches* current_;
    bool installed_;
};

// The issuer fetches of the chains one exported call builds outside a list
// build (a certificate list, one certificate's record, a verification of a
// signer, the checks before a signature): one deadline for the whole call,
// kCallFetchDeadlineMs of fetching, and each fetch at most kCallFetchMs, after
// which a silent location is taken as giving nothing (and remembered so for a
// while). A list of certificates whose published issuers do not answer is
// shown within the deadline, and the next start does not wait for them
// again. The revocation downloads of the call keep their own bounds. Inside
// a list build, or inside another call's deadline, it does nothing: the
// outer one holds.
inline constexpr uint32_t kCallFetchDeadlineMs = 20000;
inline constexpr uint32_t kCallFetchMs = 5000;

class CallFetchDeadline {
public:
    explicit CallFetchDeadline(uint32_t budgetMs = kCallFetchDeadlineMs);
    ~CallFetchDeadline();
    CallFetchDeadline(const CallFetchDeadline&) = delete;
    CallFetchDeadline& operator=(const CallFetchDeadline&) = delete;

private:
    friend class ListBuildFetchesScope;
    void Install();
    FetchDeadline deadline_;
    bool installed_;
};

}  // namespace marsibel
