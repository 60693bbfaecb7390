// A certificate's revocation list: fetched from its distribution points, for
// a certificate whose chain reached a trust anchor only, checked as its
// issuer's list, within a list build's fetches when one runs, with the
// waits and attempts the caller asks for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/chain.h"
#include "platform/crlfetch.h"
#include "platform/wincrypt.h"

namespace marsibel {

class ListBuildFetches;

// Whether a chain reached a trust anchor of the ROOT stores with every
// signature verified (not partial, not cyclic, its root trusted) and every
// certificate above the leaf one that may issue certificates (a CA that may
// sign them, within its constraints). Only then are the distribution points
// of its certificates a CA's; for any other
// chain they are whoever made the certificate's, and nothing is requested
// from them.
bool ChainReachedTrustAnchor(PCCERT_CHAIN_CONTEXT chain);

// GetCRL's result when the certificate's chain reached no trust anchor: no
// list, and nothing was requested. Each caller says so its own way: a
// revocation verdict of 0 ("not checked", never over a failed verdict) and
// kUntrustedChainText where it has a status text.
inline constexpr int32_t kRevocationNotChecked = 0;
inline constexpr const char* kUntrustedChainText = "Revogação não verificada: a cadeia do certificado não é confiável";

// The certificate's list from its distribution points, tried in order until
// one gives a list signed by the certificate's issuer (name and signature,
// the issuer taken from the certificate's chain, built first). A chain that
// reached no trust anchor (ChainReachedTrustAnchor) gives
// kRevocationNotChecked without any request. outUrl (optional) receives the
// last URL tried (malloc'ed). The result of the last attempt.
int32_t GetCRL(PCCERT_CONTEXT certificate, PCCRL_CONTEXT* outCrl, char** outUrl);

// GetCRL within a list build (ListBuildFetches.h), with the certificate's
// issuer given (from the chain the caller built; null when none is known):
// each URL is downloaded once in the build and each list checked once per
// issuer, and no download starts once the build's deadline has passed
// (-819 without a request). GetCRL itself works so inside a build.
// `refusal` (optional) receives the platform's reason (CrlFetchCheckList,
// CrlFetchListCovers) for the last list downloaded and refused when no
// point gave a list (the result is then -811, -813, or a later point's
// failure), else CRL_FETCH_OK.
int32_t GetCRLInBuild(ListBuildFetches& build, PCCERT_CONTEXT certificate, PCCERT_CONTEXT issuer,
                      PCCRL_CONTEXT* outCrl, char** outUrl, CRL_FETCH_RESULT* refusal = nullptr);

// A certificate's list is fetched from at most its first ten distribution
// points, and all of them together wait no longer than one download may
// (kDownloadMaxPolls steps): a certificate with a thousand unreachable points
// costs what one slow point costs.
constexpr size_t kMaxDistributionPoints = 10;

// GetCRL with the waits and attempts of crlFlags (bits 8-15: wait in units of
// 10 seconds; bits 16-23: attempts, 0 counting as 1); each failed attempt
// logs a level-1 event under logName and waits. kRevocationNotChecked ends
// the attempts at once.
int32_t FetchCrlWithRetries(PCCERT_CONTEXT certificate, uint32_t crlFlags, const std::string& logName,
                            PCCRL_CONTEXT* outCrl, char** outUrl = nullptr);

}  // namespace marsibel
