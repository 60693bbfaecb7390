// The download of one revocation list by URL, and which of its failures are
// a list that could not be had.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

// Downloads url (http:// only) and decodes it as DER, PEM or bare Base64.
int32_t RetrieveCRLbyURL(const std::string& url, PCCRL_CONTEXT* outCrl);
// The same with the download's wait bounded to `maxPolls` steps; the steps
// waited are added to *pollsUsed.
int32_t RetrieveCRLbyURL(const std::string& url, PCCRL_CONTEXT* outCrl, int maxPolls, int* pollsUsed);

// The size of the list's hexadecimal dump in the log is capped.
constexpr size_t kCrlLogDumpBytes = 2048;

}  // namespace marsibel
