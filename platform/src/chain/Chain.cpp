// CertGetCertificateChain over OpenSSL's X509 verification.
//
// The verification runs with a callback that records every error on the
// element where it was found and lets the verification go on, so the chain
// is built as far as it goes and each element carries all of its faults.
#include "platform/chain.h"
#include "platform/certstore.h"
#include "platform/winbase.h"

#include "chain/ChainShared.h"
#include "chain/IssuerFetch.h"
#include "core/HandleRegistry.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

using platform::chain::Findings;
using platform::chain::StoreCertList;
using platform::chain::SystemCerts;
using platform::chain::X509Ptr;

struct ChainHolder {
    CERT_CHAIN_CONTEXT context{};
    CERT_SIMPLE_CHAIN simple{};
    PCERT_SIMPLE_CHAIN simplePtr = nullptr;
    std::vector<CERT_CHAIN_ELEMENT> elements;
    std::vector<PCERT_CHAIN_ELEMENT> elementPtrs;
    ~ChainHolder() {
        for (auto& e : elements)
            if (e.pCertContext) CertFreeCertificateContext(e.pCertContext);
    }
};

// 100 ns units since 1601 -> seconds since 1970.
time_t FileTimeToUnix(const FILETIME& ft) {
    return static_cast<time_t>(std::max<int64_t>(0, platform::FileTimeToUnixSeconds(ft)));
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// The error of a request this engine refuses before any work; 0 for one it
// takes.
DWORD RequestError(PCCERT_CONTEXT pCertContext, PCERT_CHAIN_PARA pChainPara, DWORD dwFlags,
                   PCCERT_CHAIN_CONTEXT* ppChainContext) {
    if (!pCertContext || !ppChainContext || !pCertContext->pbCertEncoded) return static_cast<DWORD>(E_INVALIDARG);
    if (pChainPara && pChainPara->RequestedUsage.Usage.cUsageIdentifier != 0)
        return ERROR_NOT_SUPPORTED;  // usages are not checked by this engine
    if (dwFlags & (CERT_CHAIN_REVOCATION_CHECK_END_CERT | CERT_CHAIN_REVOCATION_CHECK_CHAIN |
                   CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT))
        return ERROR_NOT_SUPPORTED;
    return 0;
}

// What one chain's build works with: the leaf, the anchors and the issuers
// offered, the verification and what its callback found, and the issuers
// fetched for it (held for the build).
struct ChainBuild {
    X509Ptr leaf;
    std::shared_ptr<const SystemCerts> system;
    std::shared_ptr<const StoreCertList> own, additional;
    std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> untrusted{nullptr,
                                                                         [](STACK_OF(X509)* s) { sk_X509_free(s); }};
    platform::ossl::X509StoreCtxPtr ctx;
    time_t when = 0;
    Findings findings;
    std::vector<X509Ptr> fetched;
    bool notRetrieved = false;

    // Builds the chain from what `untrusted` offers now.
    bool Verify() {
        using namespace platform::chain;
        ctx.reset(X509_STORE_CTX_new());
        findings = Findings{};
        if (!ctx || !X509_STORE_CTX_init(ctx.get(), system->anchors.get(), leaf.get(), untrusted.get())) return false;
        X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
        X509_VERIFY_PARAM_set_time(param, when);  // sets X509_V_FLAG_USE_CHECK_TIME
        X509_VERIFY_PARAM_set_depth(param, 32);
        X509_STORE_CTX_set_verify_cb(ctx.get(), VerifyCallback);
        if (t_run) {
            t_builtinVerify = X509_STORE_CTX_get_verify(ctx.get());
            X509_STORE_CTX_set_verify(ctx.get(), RunVerify);
        }
        t_findings = &findings;
        X509_verify_cert(ctx.get());
        t_findings = nullptr;
        return true;
    }
};

// Anchors: the ROOT stores (the machine's only for the machine engine
// and, as on the platform, for the user's engine as well); issuers: the
// CA stores, the certificate's own store (a message's certificates) and
// the additional store. 0, or the error that stops the chain.
DWORD GatherIssuers(ChainBuild& b, HCERTCHAINENGINE hChainEngine, PCCERT_CONTEXT pCertContext,
                    HCERTSTORE hAdditionalStore) {
    b.system = platform::chain::SystemChainCerts(hChainEngine == HCCE_LOCAL_MACHINE);
    try {
        b.own = platform::chain::StoreCerts(pCertContext->hCertStore);
        if (hAdditionalStore != pCertContext->hCertStore) b.additional = platform::chain::StoreCerts(hAdditionalStore);
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }

    b.untrusted.reset(sk_X509_new_null());
    b.ctx.reset(X509_STORE_CTX_new());
    if (!b.system || !b.untrusted || !b.ctx) return ERROR_NOT_ENOUGH_MEMORY;
    for (auto& o : b.system->issuers) sk_X509_push(b.untrusted.get(), o.get());
    try {
        std::vector<const StoreCertList*> lists;
        for (const StoreCertList* list : {b.own.get(), b.additional.get()})
            if (list) lists.push_back(list);
        platform::chain::OfferIssuers(b.untrusted.get(), b.leaf.get(), *b.system, lists);
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    return 0;
}

// A chain that stops short of an anchor: the issuer missing at the top is
// fetched from the locations its child publishes, and the chain built
// again with what may stand as that issuer, step by step up to the
// chain's depth (at most kMaxIssuerFetches locations in all, each within
// the thread's fetch budget when one is set). What is fetched is only
// offered as an issuer, never as an anchor. 0, or the error that stops the
// chain.
DWORD FetchMissingIssuers(ChainBuild& b) {
    constexpr int kMaxIssuerFetches = 5;
    for (int budget = kMaxIssuerFetches; budget > 0;) {
        STACK_OF(X509)* sofar = X509_STORE_CTX_get0_chain(b.ctx.get());
        const int count = sofar ? sk_X509_num(sofar) : 0;
        if (count <= 0) break;
        X509* top = sk_X509_value(sofar, count - 1);
        bool partial = false;
        for (auto& [depth, bits] : b.findings.bits)
            if (depth >= count - 1 && (bits & CERT_TRUST_IS_PARTIAL_CHAIN)) partial = true;
        if (!partial || platform::chain::SelfIssued(top)) break;
        std::vector<std::string> urls;
        try {
            urls = platform::chain::CaIssuerLocations(top);
        } catch (const std::bad_alloc&) {
            break;
        }
        if (urls.empty()) break;
        std::vector<X509Ptr> usable;
        try {
            for (const std::string& url : urls) {
                if (budget <= 0) break;
                --budget;
                std::vector<X509Ptr> found = platform::chain::IssuersAt(url, top);
                for (auto& x : found) usable.push_back(std::move(x));
                if (!usable.empty()) break;
            }
        } catch (const std::bad_alloc&) {
            usable.clear();
        }
        if (usable.empty()) {
            b.notRetrieved = true;
            break;
        }
        for (auto& x : usable) {
            sk_X509_push(b.untrusted.get(), x.get());
            b.fetched.push_back(std::move(x));
        }
        if (!b.Verify()) return ERROR_NOT_ENOUGH_MEMORY;
    }
    return 0;
}

// The chain's elements, each with its context and the trust bits found on
// it. 0, or the error that stops the chain.
DWORD MakeElements(ChainHolder& holder, STACK_OF(X509)* built, int n, PCCERT_CONTEXT pCertContext,
                   const Findings& findings) {
    holder.elements.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        X509* x = sk_X509_value(built, i);
        CERT_CHAIN_ELEMENT& e = holder.elements[static_cast<size_t>(i)];
        e.cbSize = sizeof e;
        if (i == 0) {
            e.pCertContext = platform::chain::LeafContext(pCertContext);
        } else {
            e.pCertContext = platform::chain::ElementContext(x);
        }
        if (!e.pCertContext) return ERROR_NOT_ENOUGH_MEMORY;
        auto it = findings.bits.find(i);
        e.TrustStatus.dwErrorStatus = it == findings.bits.end() ? 0 : it->second;
        if (platform::chain::SelfIssued(x)) e.TrustStatus.dwInfoStatus |= CERT_TRUST_IS_SELF_SIGNED;
        if (i + 1 < n) {
            X509* issuer = sk_X509_value(built, i + 1);
            e.TrustStatus.dwInfoStatus |= CERT_TRUST_HAS_NAME_MATCH_ISSUER;
            // The validity of a certificate lies within that of its issuer.
            if (ASN1_TIME_compare(X509_get0_notBefore(x), X509_get0_notBefore(issuer)) < 0 ||
                ASN1_TIME_compare(X509_get0_notAfter(x), X509_get0_notAfter(issuer)) > 0)
                e.TrustStatus.dwErrorStatus |= CERT_TRUST_IS_NOT_TIME_NESTED;
        }
    }
    // Errors found past the last element (the missing issuer of the top one).
    for (auto& [depth, bits] : findings.bits)
        if (depth >= n) holder.elements.back().TrustStatus.dwErrorStatus |= bits;
    return 0;
}

// A top element that is not self-issued but whose issuer is already in
// the chain: the chain runs in a circle rather than stopping short.
void MarkCycle(ChainHolder& holder, STACK_OF(X509)* built, int n, STACK_OF(X509)* untrusted) {
    X509* top = sk_X509_value(built, n - 1);
    if (platform::chain::SelfIssued(top)) return;
    bool cyclic = false;
    for (int i = 0; i < n - 1 && !cyclic; ++i) cyclic = X509_check_issued(sk_X509_value(built, i), top) == X509_V_OK;
    if (!cyclic) {
        for (int u = 0; u < sk_X509_num(untrusted) && !cyclic; ++u) {
            X509* o = sk_X509_value(untrusted, u);
            if (X509_check_issued(o, top) == X509_V_OK && X509_cmp(o, top) != 0) {
                for (int i = 0; i < n && !cyclic; ++i) cyclic = X509_cmp(o, sk_X509_value(built, i)) == 0;
            }
        }
    }
    if (cyclic) {
        DWORD& st = holder.elements.back().TrustStatus.dwErrorStatus;
        st = (st & ~static_cast<DWORD>(CERT_TRUST_IS_PARTIAL_CHAIN)) | CERT_TRUST_IS_CYCLIC;
    }
}

// The chain's one simple chain and its context, with the trust status of
// the whole.
void Assemble(ChainHolder& holder, int n, bool notRetrieved) {
    DWORD chainError = 0, chainInfo = 0;
    if (notRetrieved && (holder.elements.back().TrustStatus.dwErrorStatus & CERT_TRUST_IS_PARTIAL_CHAIN)) {
        holder.elements.back().TrustStatus.dwInfoStatus |= CERT_TRUST_ISSUER_NOT_RETRIEVED;
        chainInfo |= CERT_TRUST_ISSUER_NOT_RETRIEVED;
    }
    holder.elementPtrs.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        holder.elementPtrs[static_cast<size_t>(i)] = &holder.elements[static_cast<size_t>(i)];
        chainError |= holder.elements[static_cast<size_t>(i)].TrustStatus.dwErrorStatus;
    }
    if (holder.elements.back().TrustStatus.dwInfoStatus & CERT_TRUST_IS_SELF_SIGNED) chainInfo |= CERT_TRUST_IS_SELF_SIGNED;
    holder.simple.cbSize = sizeof holder.simple;
    holder.simple.TrustStatus = {chainError, chainInfo};
    holder.simple.cElement = static_cast<DWORD>(n);
    holder.simple.rgpElement = holder.elementPtrs.data();
    holder.simplePtr = &holder.simple;
    holder.context.cbSize = sizeof holder.context;
    holder.context.TrustStatus = {chainError, chainInfo};
    holder.context.cChain = 1;
    holder.context.rgpChain = &holder.simplePtr;
}

}  // namespace

PLATFORM_API BOOL CertGetCertificateChain(HCERTCHAINENGINE hChainEngine, PCCERT_CONTEXT pCertContext,
                                          LPFILETIME pTime, HCERTSTORE hAdditionalStore,
                                          PCERT_CHAIN_PARA pChainPara, DWORD dwFlags, LPVOID /*pvReserved*/,
                                          PCCERT_CHAIN_CONTEXT* ppChainContext) {
    if (ppChainContext) *ppChainContext = nullptr;
    if (DWORD error = RequestError(pCertContext, pChainPara, dwFlags, ppChainContext)) return Fail(error);
    ChainBuild b;
    b.leaf = platform::chain::ContextX509(pCertContext);
    if (!b.leaf) return Fail(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
    if (DWORD error = GatherIssuers(b, hChainEngine, pCertContext, hAdditionalStore)) return Fail(error);
    b.when = pTime ? FileTimeToUnix(*pTime) : std::time(nullptr);
    if (!b.Verify()) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    if (DWORD error = FetchMissingIssuers(b)) return Fail(error);

    STACK_OF(X509)* built = X509_STORE_CTX_get0_chain(b.ctx.get());
    int n = built ? sk_X509_num(built) : 0;
    if (n <= 0) return Fail(static_cast<DWORD>(CRYPT_E_NOT_FOUND));

    auto holder = std::make_shared<ChainHolder>();
    if (DWORD error = MakeElements(*holder, built, n, pCertContext, b.findings)) return Fail(error);
    MarkCycle(*holder, built, n, b.untrusted.get());
    Assemble(*holder, n, b.notRetrieved);

    const CERT_CHAIN_CONTEXT* result = &holder->context;
    platform::handles::Add(result, platform::handles::Kind::Chain, std::move(holder));
    *ppChainContext = result;
    return TRUE;
}

PLATFORM_API void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT pChainContext) {
    // A value that is not a live chain is left alone.
    if (pChainContext) platform::handles::Close(pChainContext, platform::handles::Kind::Chain);
}
