// Platform calls that the engine's foundation makes and that the platform
// layer does not offer yet: the debug output and the wide-to-8-bit conversion.
//
// STAND-IN: these mirror the platform functions of the same names. When the
// platform layer exports them, the callers drop the `Sys::` qualifier and this
// unit is removed.
#pragma once

#include "platform/wintypes.h"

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

}  // namespace Utils::Sys
