// The library's revocation checks, used by signing, co-signing, the signer
// and certificate lists and the verification functions.
#pragma once

#include <cstdint>
#include <string>

#include "marsibel/Revocation.h"
#include "platform/chain.h"
#include "platform/crlfetch.h"
#include "platform/wincrypt.h"

namespace marsibel {

// Codes of a list that could not be had; every one of them is a fetch failure
// that the callers tolerate unless CRL_FLAG_FATAL asks otherwise.
//   -110 HTTP status or a distribution point that is not http://
//   -121 the HTTP client could not be set up (or the URL is not one)
//   -122 transport failure, bad or short body
//   -819 time-out
//   -820 not authorised (401, 407)
//   -811 the list downloaded is not signed by the certificate's issuer, is
//        not its complete list, or is another distribution point's list
//   -813 the list is another issuer's, or the certificate's issuer is not
//        known, so no list can be trusted
bool IsCrlFetchFailure(int32_t code);

// Whether a chain reached a trust anchor of the ROOT stores with every
// signature verified (not partial, not cyclic, its root trusted). Only then
// are the distribution points of its certificates a CA's; for any other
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

class ListBuildFetches;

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

// The status line that names why a downloaded list was refused (the
// platform's reason, as GetCRLInBuild gives it); empty for CRL_FETCH_OK.
std::string RefusedListText(CRL_FETCH_RESULT reason);

// Whether a list is current at `now`: 0 current; -1 its thisUpdate lies
// after now (beyond kListClockSkewTicks of clock difference); 1 its
// nextUpdate is at or before now. A list that is not current is no evidence
// that a certificate is not revoked (a stale list can be replayed).
int ListCurrency(PCCRL_CONTEXT crl, const FILETIME& now);
constexpr uint64_t kListClockSkewTicks = 5ull * 60 * 10'000'000;  // 5 minutes

// GetCRL with the waits and attempts of crlFlags (bits 8-15: wait in units of
// 10 seconds; bits 16-23: attempts, 0 counting as 1); each failed attempt
// logs a level-1 event under logName and waits. kRevocationNotChecked ends
// the attempts at once.
int32_t FetchCrlWithRetries(PCCERT_CONTEXT certificate, uint32_t crlFlags, const std::string& logName,
                            PCCRL_CONTEXT* outCrl, char** outUrl = nullptr);

// Downloads url (http:// only) and decodes it as DER, PEM or bare Base64.
int32_t RetrieveCRLbyURL(const std::string& url, PCCRL_CONTEXT* outCrl);
// The same with the download's wait bounded to `maxPolls` steps; the steps
// waited are added to *pollsUsed.
int32_t RetrieveCRLbyURL(const std::string& url, PCCRL_CONTEXT* outCrl, int maxPolls, int* pollsUsed);

// A certificate's list is fetched from at most its first ten distribution
// points, and all of them together wait no longer than one download may
// (kDownloadMaxPolls steps): a certificate with a thousand unreachable points
// costs what one slow point costs.
constexpr size_t kMaxDistributionPoints = 10;

// 1 not revoked; -302 revoked (outDate set); -109 no list; -607 no certificate.
int32_t VerifyRevocation(PCCRL_CONTEXT crl, PCCERT_CONTEXT certificate, FILETIME* outDate);

// 0 when the list's issuer is found (among the message's certificates or the
// given ones) and its signature verifies; -813, -811, -810 (with flags 0x2,
// list not valid at refTime), -106, -115, -607.
int32_t CheckCrlIssuer(HCRYPTMSG message, PCCERT_CONTEXT* certificates, DWORD count, PCCRL_CONTEXT crl,
                       DWORD flags, const FILETIME* refTime);

// Puts the list into the message, replacing older lists of the same issuer;
// a list of that issuer that is not older keeps the message as it is.
int32_t UpdateCrl(HCRYPTMSG message, PCCRL_CONTEXT crl);

// The size of the list's hexadecimal dump in the log is capped.
constexpr size_t kCrlLogDumpBytes = 2048;

}  // namespace marsibel
