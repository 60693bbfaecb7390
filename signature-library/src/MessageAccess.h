// Access to an open signed message, as the other message units use it: the
// library provider and the size-then-read pattern of a message parameter.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/wincrypt.h"

// The library provider (Asn1oid::Provider): acquired once, kept for the life
// of the process. 0 when it is there; -111.
int32_t LoadCryptProv();

namespace marsibel::msgparams {

// The size-then-read pattern of every parameter read: 0 with the bytes;
// -104 size query failed, -401 no memory, `readFail` read failed. The failing
// platform call is logged under "CryptMsgGetParam" when `log` is true.
int32_t ReadParam(HCRYPTMSG h, DWORD type, DWORD index, std::vector<BYTE>& out, int32_t readFail, bool log);

}  // namespace marsibel::msgparams
