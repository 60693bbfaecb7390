/*
 * Converts text between UTF-16 and UTF-8 one code point at a time, with AppendUtf8 as the encoder
 * and DecodeUtf8 as the decoder. Malformed input becomes U+FFFD, except that a strict conversion
 * from UTF-16 fails on it.
 */
#include "core/Utf16.h"

namespace platform {

// Zero is replaced too, so no NUL byte is ever appended. U+20AC gives E2 82 AC.
void AppendUtf8(std::string& s, uint32_t c) {
    if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
        s += (char)c;
    } else if (c < 0x800) {
        s += (char)(0xC0 | (c >> 6));
        s += (char)(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += (char)(0xE0 | (c >> 12));
        s += (char)(0x80 | ((c >> 6) & 0x3F));
        s += (char)(0x80 | (c & 0x3F));
    } else {
        s += (char)(0xF0 | (c >> 18));
        s += (char)(0x80 | ((c >> 12) & 0x3F));
        s += (char)(0x80 | ((c >> 6) & 0x3F));
        s += (char)(0x80 | (c & 0x3F));
    }
}

// n must be at least 1. A bad sequence uses up one byte only, so decoding resumes at the next one.
size_t DecodeUtf8(const uint8_t* p, size_t n, uint32_t& c) {
    uint8_t b = p[0];
    if (b < 0x80) {
        c = b;
        return 1;
    }
    size_t len = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 && b < 0xF0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
    c = 0xFFFD;
    if (len == 0 || len > n) return 1;
    uint32_t v = len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (size_t k = 1; k < len; ++k) {
        if ((p[k] & 0xC0) != 0x80) return 1;
        v = (v << 6) | (p[k] & 0x3F);
    }
    // Refuses overlong forms and surrogates: E0 80 AF would give 0x2F, below 0x800.
    if ((len == 3 && v < 0x800) || (len == 4 && (v < 0x10000 || v > 0x10FFFF)) || (v >= 0xD800 && v <= 0xDFFF))
        return 1;
    c = v;
    return len;
}

bool Utf16ToUtf8(std::u16string_view in, std::string& out, bool strict) {
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        uint32_t c = in[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t)(in[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF && strict) {
            out.clear();
            return false;
        }
        AppendUtf8(out, c);
    }
    return true;
}

// Null gives an empty string; lone surrogates become U+FFFD.
std::string Utf16ToUtf8(const WCHAR* text) {
    std::string out;
    if (text) Utf16ToUtf8(std::u16string_view(text), out, false);
    return out;
}

std::u16string Utf8ToUtf16(std::string_view in) {
    std::u16string out;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(in.data());
    for (size_t i = 0; i < in.size();) {
        uint32_t c;
        i += DecodeUtf8(p + i, in.size() - i, c);
        if (c >= 0x10000) {
            // The reverse split: 0x1F600 leaves 0xF600, whose halves 0x3D and 0x200 give D83D
            // DE00.
            c -= 0x10000;
            out += (char16_t)(0xD800 + (c >> 10));
            out += (char16_t)(0xDC00 + (c & 0x3FF));
        } else {
            out += (char16_t)c;
        }
    }
    return out;
}

}  // namespace platform
