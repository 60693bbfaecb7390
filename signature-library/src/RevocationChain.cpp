// The revocation chain of a signer list and the check of its certificates
// against their issuers' lists (see RevocationChain.h).
#include "RevocationChain.h"

#include <cstdlib>

#include "CertificateCrl.h"
#include "CrlChecks.h"
#include "LogDispatch.h"
#include "TextHelpers.h"
#include "marsibel/ResultCodes.h"

namespace marsibel::signerlist {

// `out` must be newly made, since a chain it already held would be overwritten without being
// freed.
void BuildRevocationChain(PCCERT_CONTEXT cert, HCERTSTORE extraStore, RevocationChain& out) {
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    if (!CertGetCertificateChain(nullptr, cert, nullptr, extraStore, &para, 0, nullptr, &out.chain) || !out.chain) {
        LogSystemError(0, "CertGetCertificateChain");
        // A null chain makes Length() 0, so At() must not be called; `trusted` keeps its initial
        // false.
        out.chain = nullptr;
        return;
    }
    out.trusted = ChainReachedTrustAnchor(out.chain);
}

void CheckAgainstIssuerList(ListBuildFetches& build, PCCERT_CONTEXT cert, PCCERT_CONTEXT issuer, const FILETIME& now,
                            IssuerListCheck& out) {
    out.fetch = GetCRLInBuild(build, cert, issuer, out.list.out(), nullptr, &out.refusal);
    // A result of 0 or more can come without a list; NO_CRL then gives `fetch` a reason.
    if (out.fetch >= 0 && !out.list) out.fetch = result::NO_CRL;
    // Without a list `currency` stays 0, which also means current, so callers must test Had()
    // first.
    if (!out.Had()) return;
    out.verdict = VerifyRevocation(out.list.get(), cert, &out.revokedAt);
    out.currency = ListCurrency(out.list.get(), now);
}

std::string IssuerListCheck::Unavailable() const {
    // No refusal recorded means no downloaded list was turned down, as after a time-out (-819).
    if (refusal == CRL_FETCH_OK) return "não pôde ser obtida";
    return "foi recusada (" + RefusedListText(refusal) + ")";
}

std::string DateText(const FILETIME& t) {
    char* when = nullptr;
    // The text is copied before `when` is freed; a failed conversion gives an empty string.
    std::string date = FileTimeToText(t, &when) == 0 && when ? when : "";
    free(when);
    return date;
}

}  // namespace marsibel::signerlist
