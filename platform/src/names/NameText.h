// Text forms of names (the work behind CertNameToStrA).
#pragma once

#include <cstdint>
#include <string>

#include "platform/wintypes.h"

namespace certstore {

// The text of an encoded name in the given string type and flags; an empty
// text when the name cannot be read.
std::string NameToText(const uint8_t* p, size_t n, DWORD strType);

// Copies a text into a caller's buffer by the size rules of the name
// functions: returns the size counting the NUL; with no buffer (or size 0)
// only the size; a shorter buffer gets the text cut at a character boundary.
DWORD CopyText(const std::string& text, char* out, DWORD size);

}  // namespace certstore
