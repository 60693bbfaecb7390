// Bytes as upper-case hexadecimal text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace certstore {

// Writes the high half of each byte first: AF 05 becomes "AF05". With n zero, p is not read.
inline std::string HexUpper(const uint8_t* p, size_t n) {
    static const char* kHex = "0123456789ABCDEF";
    std::string s;
    s.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        s += kHex[p[i] >> 4];
        s += kHex[p[i] & 15];
    }
    return s;
}

}  // namespace certstore
