// Bytes as hexadecimal digits, through OpenSSL's writer (upper case).
#include "platform/strings.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>

namespace platform {

std::string HexUpper(const void* data, size_t size, char separator) {
    if (size == 0) return {};
    const auto* bytes = static_cast<const unsigned char*>(data);
    size_t length = 0;
    OPENSSL_buf2hexstr_ex(nullptr, 0, &length, bytes, size, separator);
    std::string text(length, '\0');  // length counts the terminating NUL
    if (!OPENSSL_buf2hexstr_ex(text.data(), text.size(), &length, bytes, size, separator)) return {};
    text.resize(length - 1);
    return text;
}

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

}  // namespace platform
