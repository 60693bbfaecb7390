// What the signature checks and the attached verification share: a
// certificate's display name, the signer count, a signer's issuer and serial
// number, and the check of the signer at one index.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "marsibel/ResultCodes.h"
#include "platform/wincrypt.h"

namespace marsibel::signercheck {

DWORD SignerCount(HCRYPTMSG message);

// The signer's issuer and serial number (CMSG_SIGNER_CERT_INFO_PARAM) in a
// block the caller frees. 1, -104, -130, -401.
int32_t SignerCertInfo(HCRYPTMSG message, DWORD index, std::vector<uint64_t>& block);

bool VerifyIndex(HCRYPTMSG message, DWORD index, PCCERT_CONTEXT cert);

}  // namespace marsibel::signercheck
