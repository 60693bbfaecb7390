// What the revocation-list units share: their result codes, the upper-case
// and display-name helpers, and the reading of a certificate's distribution
// points.
#pragma once

#include <cctype>
#include <string>
#include <vector>

#include "marsibel/ResultCodes.h"
#include "platform/certstore.h"
#include "platform/wincrypt.h"

namespace marsibel::crlparts {

inline constexpr int32_t kNoCdp = marsibel::result::NO_CRL_URLS;
inline constexpr int32_t kEmptyAnswer = marsibel::result::URL_SHOW_FAILED;
inline constexpr int32_t kNoMemory = marsibel::result::NO_MEMORY;
inline constexpr int32_t kNotAList = marsibel::result::CERT_CRL_FAILED;
inline constexpr int32_t kNoList = marsibel::result::NO_CRL;
inline constexpr int32_t kRevoked = marsibel::result::REVOKED;
inline constexpr int32_t kNoCertificate = marsibel::result::NULL_POINTER;
inline constexpr int32_t kIssuerNotFound = marsibel::result::CRL_ISSUER_FAILED;
inline constexpr int32_t kIssuerSignature = marsibel::result::CRL_SIGNATURE_INVALID;
inline constexpr int32_t kCrlTime = marsibel::result::CRL_TIME_INVALID;
inline constexpr int32_t kStoreFailed = marsibel::result::STORE_OPEN_FAILED;
inline constexpr int32_t kCrlNotAdded = marsibel::result::ADD_CRL_FAILED;
inline constexpr int32_t kRetryCode = marsibel::result::CRL_RETRY;

inline std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

inline std::string DisplayName(PCCERT_CONTEXT cert) {
    char name[257] = {};
    if (cert) CertGetNameStringA(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 256);
    return name;
}

// The distribution-point URLs, as 8-bit texts (the IA5 characters of the
// extension). 1, or -822, -134, -401.
int32_t ReadCdpUrls(PCCERT_CONTEXT cert, std::vector<std::string>& urls);

}  // namespace marsibel::crlparts
