// Wide text to the 8-bit code page (UTF-8 on this platform).
#pragma once

#include <memory>

#include "utils/SmallString.h"

namespace Utils {

// Two passes: measure, then convert into a zero-filled block two bytes longer
// than measured, trimmed to the length the conversion reports. False (and
// `out` empty) when the measured length is 0 or less or the conversion fails.
bool WideToMultiByte(const char16_t* text, SmallString& out);

}  // namespace Utils
