// UTF-16 and UTF-8, the one conversion of the layer: key container and
// provider names, store names, friendly names, BMPString values of names and
// the wide texts of CryptFormatObject.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/wintypes.h"

namespace platform {

// Appends a code point as UTF-8. NUL (it would cut a C text short),
// surrogates and values past U+10FFFF become U+FFFD.
void AppendUtf8(std::string& out, uint32_t c);

// Decodes one UTF-8 sequence at p (n > 0 bytes left) into c and returns its
// length; a malformed, overlong or cut sequence gives U+FFFD and 1.
size_t DecodeUtf8(const uint8_t* p, size_t n, uint32_t& c);

// UTF-16 to UTF-8. A surrogate outside a pair fails when `strict`, and
// becomes U+FFFD otherwise.
bool Utf16ToUtf8(std::u16string_view in, std::string& out, bool strict);
// A NUL-terminated UTF-16 text (null for none) to UTF-8, surrogates outside a
// pair as U+FFFD.
std::string Utf16ToUtf8(const WCHAR* text);

// UTF-8 to UTF-16; each malformed byte becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view in);

}  // namespace platform
