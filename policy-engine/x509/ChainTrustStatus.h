// The engine's view of a chain's trust status: the platform's one mapping of
// trust bits to result codes, shared with the signature library.
#pragma once

#include <cstdint>

#include "platform/chain.h"

// 1 for a chain without errors; otherwise the code of the first error bit
// (-310 .. -330); a cyclic chain or an unknown bit is -330.
int32_t ChainTrustStatusToResult(DWORD errorStatus);
