// The revocation step of one signer of a signer list: its own list, then the
// lists of the authorities above it, within the build's fetches.
#pragma once

#include <cstdint>

#include "SignerListBuild.h"
#include "TrustedTime.h"
#include "marsibel/Lists.h"
#include "platform/wincrypt.h"

namespace marsibel::signerlist {

// The revocation step of one signer; `unproven` is set when the verdict
// fails only because the claimed signing time is not proven.
int32_t VerifyCrlStep(const BuildContext& b, PCCERT_CONTEXT cert, SignerInfoItem& r, const SignerTimes& times,
                      StatusText& status, bool* unproven);

}  // namespace marsibel::signerlist
