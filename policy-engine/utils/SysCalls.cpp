#include "utils/SysCalls.h"

#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace Utils::Sys {

DWORD FormatMessageA(DWORD, LPCVOID, DWORD, DWORD, LPSTR buffer, DWORD, void*) {
    // No message table yet: the caller's buffer stays empty.
    if (buffer) *reinterpret_cast<char**>(buffer) = nullptr;
    SetLastError((DWORD)ERROR_NOT_SUPPORTED);
    return 0;
}

void* LocalFree(void* block) {
    std::free(block);
    return nullptr;
}

void OutputDebugStringA(LPCSTR text) {
    if (text && std::getenv("LUMIDOR_DEBUG_OUTPUT")) std::fputs(text, stderr);
}

static void FromTm(const struct tm& t, long micros, SYSTEMTIME* st) {
    st->wYear = (WORD)(t.tm_year + 1900);
    st->wMonth = (WORD)(t.tm_mon + 1);
    st->wDayOfWeek = (WORD)t.tm_wday;
    st->wDay = (WORD)t.tm_mday;
    st->wHour = (WORD)t.tm_hour;
    st->wMinute = (WORD)t.tm_min;
    st->wSecond = (WORD)(t.tm_sec > 59 ? 59 : t.tm_sec);
    st->wMilliseconds = (WORD)(micros / 1000);
}

void GetLocalTime(SYSTEMTIME* time) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm t;
    time_t secs = tv.tv_sec;
    localtime_r(&secs, &t);
    FromTm(t, tv.tv_usec, time);
}

void GetSystemTime(SYSTEMTIME* time) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm t;
    time_t secs = tv.tv_sec;
    gmtime_r(&secs, &t);
    FromTm(t, tv.tv_usec, time);
}

// Days from 1601-01-01 to the given civil date (proleptic Gregorian).
static long long DaysFrom1601(long long y, unsigned m, unsigned d) {
    y -= m <= 2;
    long long era = (y >= 0 ? y : y - 399) / 400;
    unsigned yoe = (unsigned)(y - era * 400);
    unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    long long daysFrom1970 = era * 146097 + (long long)doe - 719468;
    return daysFrom1970 + 134774;  // 1601-01-01 is 134774 days before 1970-01-01
}

static const unsigned kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

static bool IsLeap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft) {
    if (!st || !ft) return FALSE;
    if (st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 ||
        st->wHour > 23 || st->wMinute > 59 || st->wSecond > 59 || st->wMilliseconds > 999) {
        SetLastError((DWORD)ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    unsigned dim = kDaysInMonth[st->wMonth - 1] + (st->wMonth == 2 && IsLeap(st->wYear) ? 1 : 0);
    if (st->wDay > dim) {
        SetLastError((DWORD)ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    long long days = DaysFrom1601(st->wYear, st->wMonth, st->wDay);
    unsigned long long ms =
        (unsigned long long)days * 86400000ull +
        ((unsigned long long)st->wHour * 3600 + st->wMinute * 60 + st->wSecond) * 1000ull + st->wMilliseconds;
    unsigned long long v = ms * 10000ull;
    ft->dwLowDateTime = (DWORD)v;
    ft->dwHighDateTime = (DWORD)(v >> 32);
    return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st) {
    if (!ft || !st) return FALSE;
    unsigned long long v = ((unsigned long long)ft->dwHighDateTime << 32) | ft->dwLowDateTime;
    if (v >> 63) {
        SetLastError((DWORD)ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    unsigned long long ms = v / 10000ull;
    long long days = (long long)(ms / 86400000ull);
    unsigned long long rest = ms % 86400000ull;
    // Civil date from days since 1970-01-01.
    long long z = days - 134774 + 719468;
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    unsigned doe = (unsigned)(z - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long y = (long long)yoe + era * 400;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    unsigned d = doy - (153 * mp + 2) / 5 + 1;
    unsigned m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
    st->wYear = (WORD)y;
    st->wMonth = (WORD)m;
    st->wDay = (WORD)d;
    st->wDayOfWeek = (WORD)((days + 1) % 7);  // 1601-01-01 was a Monday
    st->wHour = (WORD)(rest / 3600000ull);
    st->wMinute = (WORD)(rest / 60000ull % 60);
    st->wSecond = (WORD)(rest / 1000ull % 60);
    st->wMilliseconds = (WORD)(rest % 1000ull);
    return TRUE;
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
        ++n;
    } else {
        n = (size_t)wideLength;
    }
    bool defaulted = false;
    long long total = 0;
    for (size_t i = 0; i < n; ++i) {
        unsigned long cp = wide[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[i + 1] - 0xDC00u);
            ++i;
        }
        char bytes[4];
        int k = Utf8(cp, bytes, defaulted);
        if (out && outSize > 0) {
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

DWORD CertRDNValueToStrA(DWORD valueType, const CRYPT_INTEGER_BLOB* value, LPSTR out, DWORD outSize) {
    if (!value || (value->cbData && !value->pbData)) {
        SetLastError((DWORD)ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string text;
    const BYTE* p = value->pbData;
    DWORD n = value->cbData;
    bool defaulted = false;
    char bytes[4];
    switch (valueType) {
        case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10: case 13:  // 8-bit and UTF-8 strings
            text.assign(reinterpret_cast<const char*>(p), n);
            break;
        case 12:  // BMPString
            if (n % 2) return 0;
            for (DWORD i = 0; i < n; i += 2) {
                unsigned long cp = ((unsigned long)p[i] << 8) | p[i + 1];
                if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < n) {
                    unsigned long lo = ((unsigned long)p[i + 2] << 8) | p[i + 3];
                    if (lo >= 0xDC00 && lo <= 0xDFFF) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                        i += 2;
                    }
                }
                text.append(bytes, (size_t)Utf8(cp, bytes, defaulted));
            }
            break;
        case 11:  // UniversalString
            if (n % 4) return 0;
            for (DWORD i = 0; i < n; i += 4) {
                unsigned long cp = ((unsigned long)p[i] << 24) | ((unsigned long)p[i + 1] << 16) |
                                   ((unsigned long)p[i + 2] << 8) | p[i + 3];
                text.append(bytes, (size_t)Utf8(cp, bytes, defaulted));
            }
            break;
        default:
            SetLastError((DWORD)ERROR_INVALID_PARAMETER);
            return 0;
    }
    // A NUL inside the value ends the text, as it would for the caller.
    size_t len = strnlen(text.data(), text.size());
    DWORD needed = (DWORD)len + 1;
    if (!out || outSize == 0) return needed;
    DWORD copy = outSize - 1 < len ? outSize - 1 : (DWORD)len;
    std::memcpy(out, text.data(), copy);
    out[copy] = 0;
    return copy + 1;
}

}  // namespace Utils::Sys
