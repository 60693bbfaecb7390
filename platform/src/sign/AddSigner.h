// CMSG_CTRL_ADD_SIGNER (inside the layer): CryptMsgControl hands the control
// here. The new signer is built whole (digest of the message's content,
// signed attributes, signature) before the message is touched; it is then
// appended with the message model's AppendSigner, which adds its digest
// algorithm to digestAlgorithms when missing and leaves every existing
// signer's bytes as they were. On failure the message is unchanged.
#pragma once

#include "platform/sign.h"

namespace platform::sign {

// FALSE with the last error set on failure.
BOOL AddSigner(HCRYPTMSG msg, const CMSG_SIGNER_ENCODE_INFO* info);

}  // namespace platform::sign
