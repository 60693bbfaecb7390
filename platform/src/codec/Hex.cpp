// Bytes as hexadecimal digits, through OpenSSL's writer (upper case), and
// hexadecimal digits as bytes.
#include "platform/strings.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>

namespace platform {

// Turns bytes into hex text and hex text back into bytes. HexUpper does the formatting through
// OpenSSL; HexLower and HexUpperReversed change its output or its input, so separator handling
// stays in one place. HexDecode is the way back and looks up each character with HexDigitValue.
std::string HexUpper(const void* data, size_t size, char separator) {
    if (size == 0) return {};
    const auto* bytes = static_cast<const unsigned char*>(data);
    size_t length = 0;
    // This first call only measures. Three bytes with ':' need 9 characters: six digits, two
    // separators and the NUL.
    OPENSSL_buf2hexstr_ex(nullptr, 0, &length, bytes, size, separator);
    std::string text(length, '\0');  // length counts the terminating NUL
    if (!OPENSSL_buf2hexstr_ex(text.data(), text.size(), &length, bytes, size, separator)) return {};
    text.resize(length - 1);
    return text;
}

// Lowercases digits after formatting but passes the separator through unchanged.
std::string HexLower(const void* data, size_t size, char separator) {
    std::string text = HexUpper(data, size, separator);
    std::transform(text.begin(), text.end(), text.begin(),
                   [separator](unsigned char c) { return c == static_cast<unsigned char>(separator) ? static_cast<char>(c) : static_cast<char>(std::tolower(c)); });
    return text;
}

std::string HexUpperReversed(const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::string reversed(bytes, bytes + size);
    std::reverse(reversed.begin(), reversed.end());
    return HexUpper(reversed.data(), reversed.size());
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Accepts bare digit pairs only, so a separator fails. Empty text succeeds with empty output, and
// any failure leaves out empty.
bool HexDecode(std::string_view text, std::vector<uint8_t>& out) {
    out.clear();
    if (text.size() % 2) return false;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = HexDigitValue(text[i]), lo = HexDigitValue(text[i + 1]);
        if (hi < 0 || lo < 0) {
            out.clear();
            return false;
        }
        // "4a" gives hi 4 and lo 10, so 4 << 4 | 10 is 0x4A.
        out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return true;
}

}  // namespace platform
