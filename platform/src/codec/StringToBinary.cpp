// Base64 text to bytes, with or without the PEM marker lines.
#include "platform/strings.h"

#include <cstring>
#include <string>
#include <string_view>

namespace {

int Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Decodes the Base64 of `text` into `out` (when not null); the number of
// bytes, or -1 when the text is not Base64.
long long Decode(std::string_view text, BYTE* out) {
    unsigned long long n = 0;
    uint32_t acc = 0;
    int bits = 0, digits = 0, pad = 0;
    for (char ch : text) {
        if (Blank(ch)) continue;
        if (ch == '=') {
            ++pad;
            continue;
        }
        int v = Value(static_cast<unsigned char>(ch));
        if (v < 0 || pad > 0) return -1;  // a digit after padding
        ++digits;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            if (out) out[n] = static_cast<BYTE>(acc >> bits);
            ++n;
            acc &= (1u << bits) - 1;
        }
    }
    int rest = digits % 4;
    if (rest == 1) return -1;
    if (pad > 0 && (pad > 2 || (digits + pad) % 4 != 0)) return -1;
    return static_cast<long long>(n);
}

// The Base64 between PEM marker lines: its start and length; false when the
// text has no complete "-----BEGIN x-----" ... "-----END x-----" pair.
bool FindMarkers(std::string_view text, size_t* start, size_t* length) {
    static constexpr std::string_view kBegin = "-----BEGIN ";
    static constexpr std::string_view kDashes = "-----";
    size_t b = text.find(kBegin);
    if (b == std::string_view::npos) return false;
    size_t labelStart = b + kBegin.size();
    size_t labelEnd = text.find(kDashes, labelStart);
    if (labelEnd == std::string_view::npos) return false;
    std::string_view label = text.substr(labelStart, labelEnd - labelStart);
    if (label.find_first_of("\r\n") != std::string_view::npos) return false;
    size_t body = labelEnd + kDashes.size();
    std::string end = "-----END " + std::string(label) + "-----";
    size_t e = text.find(end, body);
    if (e == std::string_view::npos) return false;
    *start = body;
    *length = e - body;
    return true;
}

}  // namespace

PLATFORM_API BOOL CryptStringToBinaryA(LPCSTR pszString, DWORD cchString, DWORD dwFlags, BYTE* pbBinary,
                                       DWORD* pcbBinary, DWORD* pdwSkip, DWORD* pdwFlags) {
    if (pszString == nullptr || pcbBinary == nullptr ||
        (dwFlags != CRYPT_STRING_BASE64HEADER && dwFlags != CRYPT_STRING_BASE64 && dwFlags != CRYPT_STRING_BASE64_ANY)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string_view text(pszString, cchString ? cchString : std::strlen(pszString));
    size_t start = 0, length = text.size();
    DWORD form = CRYPT_STRING_BASE64;
    if (dwFlags != CRYPT_STRING_BASE64) {
        if (FindMarkers(text, &start, &length)) {
            form = CRYPT_STRING_BASE64HEADER;
        } else if (dwFlags == CRYPT_STRING_BASE64HEADER) {
            SetLastError(ERROR_INVALID_DATA);
            return FALSE;
        }
    }
    std::string_view b64 = text.substr(start, length);
    long long size = Decode(b64, nullptr);
    if (size < 0 || size > 0xFFFFFFFFll) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    if (pbBinary != nullptr) {
        if (*pcbBinary < static_cast<unsigned long long>(size)) {
            *pcbBinary = static_cast<DWORD>(size);
            SetLastError(ERROR_MORE_DATA);
            return FALSE;
        }
        Decode(b64, pbBinary);
    }
    *pcbBinary = static_cast<DWORD>(size);
    if (pdwSkip) *pdwSkip = static_cast<DWORD>(start);
    if (pdwFlags) *pdwFlags = form;
    return TRUE;
}
