/*
 * Offers debug output and UTF-16 to UTF-8 conversion under the platform's own function names. The
 * conversion walks the text once, joins surrogate pairs into code points, has Utf8 encode each one
 * and adds up the bytes, copying them only when there is an output buffer. A failure returns 0 and
 * sets the thread's last error.
 */
#include "utils/SysCalls.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace Utils::Sys {

void OutputDebugStringA(LPCSTR text) {
    if (text && std::getenv("LUMIDOR_DEBUG_OUTPUT")) std::fputs(text, stderr);
}

// UTF-8 bytes of one code point; an unpaired surrogate or a value beyond
// U+10FFFF becomes the default character '?'.
static int Utf8(unsigned long cp, char out[4], bool& usedDefault) {
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
        usedDefault = true;
        out[0] = '?';
        return 1;
    }
    if (cp < 0x80) {
        out[0] = (char)cp;
        return 1;
    }
    if (cp < 0x800) {
        out[0] = (char)(0xC0 | (cp >> 6));
        out[1] = (char)(0x80 | (cp & 0x3F));
        return 2;
    }
    // For example U+20AC becomes E2 82 AC.
    if (cp < 0x10000) {
        out[0] = (char)(0xE0 | (cp >> 12));
        out[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
        out[2] = (char)(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = (char)(0xF0 | (cp >> 18));
    out[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
    out[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
    out[3] = (char)(0x80 | (cp & 0x3F));
    return 4;
}

int WideCharToMultiByte(UINT, DWORD, const char16_t* wide, int wideLength, LPSTR out, int outSize,
                        LPCSTR, BOOL* usedDefault) {
    if (!wide || wideLength == 0 || outSize < 0) {
        SetLastError((DWORD)ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t n = 0;
    if (wideLength < 0) {
        while (wide[n]) ++n;
        // Counts the NUL too, so it is converted and included in the result.
        ++n;
    } else {
        n = (size_t)wideLength;
    }
    bool defaulted = false;
    long long total = 0;
    for (size_t i = 0; i < n; ++i) {
        unsigned long cp = wide[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; the extra step of i skips
            // the low half.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[i + 1] - 0xDC00u);
            ++i;
        }
        char bytes[4];
        int k = Utf8(cp, bytes, defaulted);
        if (out && outSize > 0) {
            // Checked before the copy, so nothing is written past outSize; characters already
            // converted stay in the buffer.
            if (total + k > outSize) {
                SetLastError((DWORD)ERROR_INSUFFICIENT_BUFFER);
                return 0;
            }
            std::memcpy(out + total, bytes, (size_t)k);
        }
        total += k;
        if (total > 0x7FFFFFFF) {
            SetLastError((DWORD)ERROR_INVALID_PARAMETER);
            return 0;
        }
    }
    if (usedDefault) *usedDefault = defaulted ? TRUE : FALSE;
    return (int)total;
}

}  // namespace Utils::Sys
