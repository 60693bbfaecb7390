// Base64 text to bytes, with or without the PEM marker lines.
#include "platform/strings.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The Base64 between PEM marker lines: its start and length; false when the
// text has no complete "-----BEGIN x-----" ... "-----END x-----" pair.
bool FindMarkers(std::string_view text, size_t* start, size_t* length) {
    // Works on offsets into text and writes start and length only on success; the caller depends
    // on that for its fallback. In "-----BEGIN X-----" the label sits at 11, its closing dashes at
    // 12, and the body starts at 17.
    static constexpr std::string_view kBegin = "-----BEGIN ";
    static constexpr std::string_view kDashes = "-----";
    size_t b = text.find(kBegin);
    if (b == std::string_view::npos) return false;
    size_t labelStart = b + kBegin.size();
    size_t labelEnd = text.find(kDashes, labelStart);
    if (labelEnd == std::string_view::npos) return false;
    std::string_view label = text.substr(labelStart, labelEnd - labelStart);
    // A line break inside the label means the dashes found belong to a later line, so the BEGIN
    // line was never closed.
    if (label.find_first_of("\r\n") != std::string_view::npos) return false;
    size_t body = labelEnd + kDashes.size();
    // The END line must repeat the BEGIN label exactly; one with another label is passed over.
    std::string end = "-----END " + std::string(label) + "-----";
    size_t e = text.find(end, body);
    if (e == std::string_view::npos) return false;
    *start = body;
    *length = e - body;
    return true;
}

}  // namespace

// Passing a null pbBinary asks for the size only. The text is decoded in full either way, so bad
// data already fails on the size query.
PLATFORM_API BOOL CryptStringToBinaryA(LPCSTR pszString, DWORD cchString, DWORD dwFlags, BYTE* pbBinary,
                                       DWORD* pcbBinary, DWORD* pdwSkip, DWORD* pdwFlags) {
    if (pszString == nullptr || pcbBinary == nullptr ||
        (dwFlags != CRYPT_STRING_BASE64HEADER && dwFlags != CRYPT_STRING_BASE64 && dwFlags != CRYPT_STRING_BASE64_ANY)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A zero cchString means the text is NUL-terminated, not that it is empty.
    std::string_view text(pszString, cchString ? cchString : std::strlen(pszString));
    size_t start = 0, length = text.size();
    DWORD form = CRYPT_STRING_BASE64;
    if (dwFlags != CRYPT_STRING_BASE64) {
        // When no markers are found, start and length still cover the whole text.
        // CRYPT_STRING_BASE64_ANY goes on to decode that as plain Base64, while
        // CRYPT_STRING_BASE64HEADER fails.
        if (FindMarkers(text, &start, &length)) {
            form = CRYPT_STRING_BASE64HEADER;
        } else if (dwFlags == CRYPT_STRING_BASE64HEADER) {
            SetLastError(ERROR_INVALID_DATA);
            return FALSE;
        }
    }
    std::vector<uint8_t> bytes;
    // The size limit keeps the cast to DWORD below from losing bits.
    if (!platform::Base64Decode(text.substr(start, length), bytes, platform::Base64Form::Strict) ||
        bytes.size() > 0xFFFFFFFFull) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    const auto size = static_cast<DWORD>(bytes.size());
    if (pbBinary != nullptr) {
        // A buffer that is too small receives no bytes, but the caller learns the size to retry
        // with.
        if (*pcbBinary < size) {
            *pcbBinary = size;
            SetLastError(ERROR_MORE_DATA);
            return FALSE;
        }
        if (size) std::memcpy(pbBinary, bytes.data(), size);
    }
    *pcbBinary = size;
    if (pdwSkip) *pdwSkip = static_cast<DWORD>(start);
    if (pdwFlags) *pdwFlags = form;
    return TRUE;
}
