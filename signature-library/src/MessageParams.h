// The size-then-read pattern of a message parameter, shared by the message,
// signer and signed-attribute units.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/wincrypt.h"

namespace marsibel::msgparams {

// The size-then-read pattern of every parameter read: 0 with the bytes;
// -104 size query failed, -401 no memory, `readFail` read failed. The failing
// platform call is logged under "CryptMsgGetParam" when `log` is true.
int32_t ReadParam(HCRYPTMSG h, DWORD type, DWORD index, std::vector<BYTE>& out, int32_t readFail, bool log);

}  // namespace marsibel::msgparams
