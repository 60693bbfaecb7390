// Text forms of binary data: Base64, with or without the marker lines of the
// PEM form, and hexadecimal digits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wintypes.h"

#define CRYPT_STRING_BASE64HEADER 0x00000000u  // "-----BEGIN ...-----" lines around Base64
#define CRYPT_STRING_BASE64 0x00000001u        // Base64 alone
#define CRYPT_STRING_BASE64_ANY 0x00000006u    // either of the two

// Decodes Base64 text of `cchString` characters (0: NUL-terminated).
// Blanks, tabs, CR and LF anywhere in the Base64 are skipped; padding is
// optional at the end and allowed nowhere else. With
// CRYPT_STRING_BASE64HEADER the text must hold a "-----BEGIN <label>-----"
// line and the matching "-----END <label>-----" line; with
// CRYPT_STRING_BASE64_ANY the marker lines are optional.
// A null pbBinary asks for the size: *pcbBinary receives the exact number of
// bytes. A buffer smaller than that: FALSE with ERROR_MORE_DATA and the size
// in *pcbBinary. Text that is not Base64: FALSE with ERROR_INVALID_DATA.
// *pdwSkip (optional) receives the characters before the Base64 (the marker
// line and what precedes it), *pdwFlags (optional) the form found.
PLATFORM_API BOOL CryptStringToBinaryA(LPCSTR pszString, DWORD cchString, DWORD dwFlags, BYTE* pbBinary,
                                       DWORD* pcbBinary, DWORD* pdwSkip, DWORD* pdwFlags);


namespace platform {

// ---- hexadecimal ----
// Two digits a byte, in the order the bytes are given, with `separator`
// between bytes when it is not NUL (none after the last). Nothing for no
// bytes; `data` may then be null.
PLATFORM_EXPORT std::string HexUpper(const void* data, size_t size, char separator = '\0');
PLATFORM_EXPORT std::string HexLower(const void* data, size_t size, char separator = '\0');
// Upper-case digits of bytes held least significant first (serial numbers as
// contexts keep them), written most significant first.
PLATFORM_EXPORT std::string HexUpperReversed(const void* data, size_t size);
// The value of a hexadecimal digit of either case; -1 for any other character.
PLATFORM_EXPORT int HexDigitValue(char c);
// Decodes pairs of hexadecimal digits of either case into `out` (replacing
// what it held). False (with `out` empty) for an odd count of characters or
// a character that is not a digit.
PLATFORM_EXPORT bool HexDecode(std::string_view text, std::vector<uint8_t>& out);

// ---- Base64 (RFC 4648 alphabet) ----
enum class Base64Form {
    // Blanks, tabs, CR and LF are skipped; padding is optional, allowed only
    // at the end, at most two characters, completing a group of four; any
    // other character, or a single digit left over, makes the text not Base64.
    Strict,
    // Every character outside the alphabet (padding too) is skipped; a single
    // digit left over at the end is dropped.
    SkipOthers,
};

// Decodes `text` into `out` (replacing what it held). False (with `out`
// empty) when the text is not Base64 in the given form.
PLATFORM_EXPORT bool Base64Decode(std::string_view text, std::vector<uint8_t>& out, Base64Form form);
// Encodes bytes with padding; with `lineLength` not 0, a CR LF after every
// `lineLength` characters (none after the last). `data` may be null when
// `size` is 0.
PLATFORM_EXPORT std::string Base64Encode(const void* data, size_t size, size_t lineLength = 0);

}  // namespace platform
