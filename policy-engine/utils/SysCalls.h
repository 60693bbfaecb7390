// Platform calls that the engine's foundation makes and that the platform
// layer does not offer yet: the debug output, the wide-to-8-bit conversion
// and the text of a name value.
//
// STAND-IN: these mirror the platform functions of the same names. When the
// platform layer exports them, the callers drop the `Sys::` qualifier and this
// unit is removed.
#pragma once

#include "platform/wincrypt.h"

namespace Utils::Sys {

#define CP_ACP 0

// The debug output: written to the standard error stream when the variable
// LUMIDOR_DEBUG_OUTPUT is set, dropped otherwise (as with no debugger).
void OutputDebugStringA(LPCSTR text);

// Wide texts are UTF-16; the ANSI code page of this platform is UTF-8.
// `wideLength` -1 means NUL-terminated (the result then counts the NUL).
// With no output buffer (or a size of 0) returns the bytes needed.
int WideCharToMultiByte(UINT codePage, DWORD flags, const char16_t* wide, int wideLength, LPSTR out,
                        int outSize, LPCSTR defaultChar, BOOL* usedDefault);

// The text of a name value: 8-bit strings and UTF8String as they are,
// BMPString (big-endian UTF-16) and UniversalString (big-endian UCS-4)
// converted to UTF-8. Returns the count of characters including the NUL;
// with no buffer (or a size of 0) the count needed. Other value types: 0.
DWORD CertRDNValueToStrA(DWORD valueType, const CRYPT_INTEGER_BLOB* value, LPSTR out, DWORD outSize);

}  // namespace Utils::Sys
