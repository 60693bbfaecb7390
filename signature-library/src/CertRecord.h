// One record of a certificate list (CertListItem): filled with the
// certificate's fields and verdicts, and its texts released; shared by the
// list functions.
#pragma once

#include <cstdint>

#include "marsibel/Lists.h"
#include "platform/wincrypt.h"

namespace marsibel::certlist {

// Frees every text field of the record and clears it.
void FreeTexts(CertListItem& r);

enum class Builder { List, Info };

// The fields and verdicts of one certificate (the list's step 3, or the
// single record of _BuildCertInfo with its differences).
void FillRecord(CertListItem& r, PCCERT_CONTEXT cert, uint32_t chainFlags, uint32_t crlFlags, uint32_t keyUsageFlags,
                Builder builder);

}  // namespace marsibel::certlist
