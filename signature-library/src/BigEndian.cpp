// Integers as big-endian bytes: _IntToChar and _CharToInt.
#include "marsibel/Export.h"
#include "marsibel/Messages.h"
#include "platform/wintypes.h"

// With count 2 only the low bytes are kept: 0x12345 gives 23 45. Beyond four bytes the front is
// zero.
MARSIBEL_API int32_t _IntToChar(BYTE* pbOut, int32_t count, uint32_t value) {
    for (int32_t i = 0; pbOut && i < count; ++i) pbOut[count - 1 - i] = i < 4 ? (BYTE)(value >> (8 * i)) : 0;
    return 1;
}

MARSIBEL_API uint32_t _CharToInt(const BYTE* pbIn, int32_t count) {
    if (!pbIn || count < 1) return 0;
    uint32_t v = 0;
    // Starts at the last four bytes: 01 00 00 00 02 gives 2.
    for (int32_t i = count > 4 ? count - 4 : 0; i < count; ++i) v = (v << 8) | pbIn[i];
    return v;
}
