// What the revocation-list units share: the upper-case and display-name
// helpers, and the reading of a certificate's distribution
// points.
#pragma once

#include <cctype>
#include <string>
#include <vector>

#include "marsibel/ResultCodes.h"
#include "platform/certstore.h"
#include "platform/wincrypt.h"

namespace marsibel::crlparts {


inline std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The distribution-point URLs, as 8-bit texts (the IA5 characters of the
// extension). 1, or -822, -134, -401.
int32_t ReadCdpUrls(PCCERT_CONTEXT cert, std::vector<std::string>& urls);

}  // namespace marsibel::crlparts
