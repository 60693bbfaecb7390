// The checks of a revocation list: a certificate looked up in it, whether it
// is current, its issuer and signature, the status line of a list refused,
// and the list put into a message in place of older ones.
#pragma once

#include <cstdint>
#include <string>

#include "platform/crlfetch.h"
#include "platform/wincrypt.h"

namespace marsibel {

// 1 not revoked; -302 revoked (outDate set); -109 no list; -607 no certificate.
int32_t VerifyRevocation(PCCRL_CONTEXT crl, PCCERT_CONTEXT certificate, FILETIME* outDate);

// Whether a list is current at `now`: 0 current; -1 its thisUpdate lies
// after now (beyond kListClockSkewTicks of clock difference); 1 its
// nextUpdate is at or before now. A list that is not current is no evidence
// that a certificate is not revoked (a stale list can be replayed).
int ListCurrency(PCCRL_CONTEXT crl, const FILETIME& now);
constexpr uint64_t kListClockSkewTicks = 5ull * 60 * 10'000'000;  // 5 minutes

// The status line of a list that is not current (`currency` from
// ListCurrency, not 0): "A LCR obtida está vencida desde ..." or "... tem data
// de emissão futura (...)", the revocation not verified.
std::string CurrencyText(int currency, PCCRL_CONTEXT crl);

// The status line that names why a downloaded list was refused (the
// platform's reason, as GetCRLInBuild gives it); empty for CRL_FETCH_OK.
std::string RefusedListText(CRL_FETCH_RESULT reason);

// 0 when the list's issuer is found (among the message's certificates or the
// given ones) and its signature verifies; -813, -811, -810 (with flags 0x2,
// list not valid at refTime), -106, -115, -607.
int32_t CheckCrlIssuer(HCRYPTMSG message, PCCERT_CONTEXT* certificates, DWORD count, PCCRL_CONTEXT crl,
                       DWORD flags, const FILETIME* refTime);

// Puts the list into the message, replacing older lists of the same issuer;
// a list of that issuer that is not older keeps the message as it is.
int32_t UpdateCrl(HCRYPTMSG message, PCCRL_CONTEXT crl);

}  // namespace marsibel
