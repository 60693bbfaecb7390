// A certificate's distribution points as the library reads them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/wincrypt.h"

namespace marsibel {

// The distribution-point URLs, as 8-bit texts (the IA5 characters of the
// extension). 1, or -822, -134, -401.
int32_t ReadCdpUrls(PCCERT_CONTEXT cert, std::vector<std::string>& urls);

}  // namespace marsibel
