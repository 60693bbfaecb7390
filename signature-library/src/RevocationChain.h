// The chain a signer list's revocation work walks, and the check of one of
// its certificates against the list of its issuer, fetched within the build:
// the signer's chain and the chain of the authority that stamped its time
// are checked alike.
#pragma once

#include <cstdint>
#include <string>

#include "Holders.h"
#include "ListBuildFetches.h"
#include "platform/chain.h"
#include "platform/crlfetch.h"

namespace marsibel::signerlist {

// Built now over the system stores and `extraStore` (within the list's chain
// run). `trusted` when it reached a trust anchor of the ROOT stores with
// every signature verified: only then are its distribution points a CA's,
// and fetched.
struct RevocationChain {
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    bool trusted = false;
    RevocationChain() = default;
    RevocationChain(const RevocationChain&) = delete;
    RevocationChain& operator=(const RevocationChain&) = delete;
    ~RevocationChain() {
        if (chain) CertFreeCertificateChain(chain);
    }
    DWORD Length() const { return chain && chain->cChain ? chain->rgpChain[0]->cElement : 0; }
    PCCERT_CONTEXT At(DWORD i) const { return chain->rgpChain[0]->rgpElement[i]->pCertContext; }
};

void BuildRevocationChain(PCCERT_CONTEXT cert, HCERTSTORE extraStore, RevocationChain& out);

// A certificate against the list of its issuer.
struct IssuerListCheck {
    int32_t fetch = 0;  // the fetch's result; without a list, the code of why
    CRL_FETCH_RESULT refusal = CRL_FETCH_OK;  // why the last list had was refused, when one was
    CrlHolder list;
    int32_t verdict = 0;  // VerifyRevocation's: 1, or -302 with revokedAt
    FILETIME revokedAt{};
    int currency = 0;  // ListCurrency at now
    bool Had() const { return fetch >= 0 && list; }
    // Why no list counts, to follow "a LCR emitida por ...": "não pôde ser
    // obtida", or "foi recusada" and the line of the refusal.
    std::string Unavailable() const;
};

// The list fetched within the build (once per URL, checked once per issuer)
// and, when one was had, the certificate looked up in it.
void CheckAgainstIssuerList(ListBuildFetches& build, PCCERT_CONTEXT cert, PCCERT_CONTEXT issuer, const FILETIME& now,
                            IssuerListCheck& out);

// dd/mm/yyyy hh:mm:ss, or empty.
std::string DateText(const FILETIME& t);

}  // namespace marsibel::signerlist
