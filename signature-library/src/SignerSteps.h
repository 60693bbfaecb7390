// The steps of one signer of a signer list whose certificate is in the
// message, in the order of its progress lines: its fields, the signature,
// the key usage, the chain, the engine's verdict and the status text.
#pragma once

#include "SignerListBuild.h"
#include "marsibel/Lists.h"
#include "platform/wincrypt.h"

namespace marsibel::signerlist {

// One signer whose certificate is in the message, all its steps.
void FillSigner(const BuildContext& b, DWORD index, PCCERT_CONTEXT cert, SignerInfoItem& r);

}  // namespace marsibel::signerlist
