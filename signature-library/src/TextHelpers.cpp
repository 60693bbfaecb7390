/*
 * Turns bytes, encoded object identifiers and file times into text, and compact 12-digit times
 * back into file times. The file time functions share TimeText, which picks the form and hands out
 * a new block. In the other direction CharTimeToFileTime does the parsing, and IsCalendarTime and
 * CompareTime rest on it. Text blocks belong to the caller, while OidDerToText writes into a
 * buffer the caller supplies. No state is kept between calls.
 */
#include "TextHelpers.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "Holders.h"
#include "LogDispatch.h"
#include "marsibel/ResultCodes.h"
#include "platform/dervalues.h"
#include "platform/strings.h"
#include "platform/winbase.h"

namespace {

bool ToSystemTime(FILETIME ft, SYSTEMTIME& st) { return FileTimeToSystemTime(&ft, &st) != 0; }

enum class TimeForm { Compact, Date, DateTime, DateTimeFourDigitYear };

// A time text handed out in a new block; -423 when the time cannot be
// converted or the block not allocated.
int32_t TimeText(FILETIME ft, TimeForm form, const char* logName, char** out, DWORD* outLen, int32_t ok) {
    try {
        SYSTEMTIME st{};
        if (!out || !ToSystemTime(ft, st)) return marsibel::result::TIME_TEXT_EXCEPTION;
        std::string s;
        switch (form) {
        case TimeForm::Compact:
            s = platform::TimeText(st, platform::TimeTextForm::TwoDigitYear);
            break;
        case TimeForm::Date:
            s = platform::TimeText(st, platform::TimeTextForm::Date);
            break;
        // Both names give the same text.
        case TimeForm::DateTime:
        case TimeForm::DateTimeFourDigitYear:
            s = platform::TimeText(st, platform::TimeTextForm::DateAndTime);
            break;
        }
        char* p = HeapText(s);
        if (!p) return marsibel::result::TIME_TEXT_EXCEPTION;
        *out = p;
        if (outLen) *outLen = (DWORD)s.size();
        return ok;
    } catch (...) {
        LogException(logName, marsibel::result::TIME_TEXT_EXCEPTION);
        return marsibel::result::TIME_TEXT_EXCEPTION;
    }
}

}  // namespace

// Returns the number of hex digits, not a status: the bytes 0A FF give "0AFF" and 4, and no bytes
// give an empty text and 0. The zeroed block supplies the terminator.
int32_t BytesToHex(DWORD cb, const BYTE* pb, char** out) {
    if (!out) return marsibel::result::NO_MEMORY;
    char* p = static_cast<char*>(std::calloc((size_t)cb * 2 + 1, 1));
    if (!p) return marsibel::result::NO_MEMORY;
    if (pb && cb) std::memcpy(p, platform::HexUpper(pb, cb).data(), (size_t)cb * 2);
    *out = p;
    return (int32_t)(cb * 2);
}

int32_t GetSerialNumber(DWORD cb, const BYTE* pb, char** out, DWORD* outLen) {
    try {
        std::vector<BYTE> msbFirst;
        if (pb) msbFirst.assign(pb, pb + cb);
        // The platform stores serial numbers with the least significant byte first, so the order
        // is turned round for reading: 01 02 0A becomes "0A0201". Despite its name, msbFirst holds
        // the bytes in the order they came.
        std::vector<BYTE> rev(msbFirst.rbegin(), msbFirst.rend());
        char* text = nullptr;
        int32_t n = BytesToHex((DWORD)rev.size(), rev.data(), &text);
        if (n < 0) return n;
        *out = text;
        if (outLen) *outLen = (DWORD)n;
        return 1;
    } catch (...) {
        LogException("GetSerialNumber", 0, "Exceção - ", false);
        return marsibel::result::NO_MEMORY;
    }
}

int32_t OidDerToText(DWORD cbDer, const BYTE* pbDer, DWORD cbOut, char* out) {
    // The buffer must have at least 129 bytes, however short the identifier is.
    if (!out || cbOut <= 128) return -649;
    out[0] = 0;
    if (cbDer == 0 || !pbDer || pbDer[0] == 0) return 0;
    if (pbDer[0] != 0x06 || cbDer < 2 || pbDer[1] < 2 || pbDer[1] > 127 || (DWORD)pbDer[1] + 2 > cbDer) return -677;
    // The platform's text of the identifier: every arc exact, whatever its
    // width, and 2.x for a first subidentifier of 80 or more.
    std::string text;
    if (der::OidToText(pbDer + 2, pbDer[1], text) != der::Error::None) return -677;
    // Room, arc by arc (the first two count as one), for the text so far,
    // the arc and the NUL: at least 8 more characters each time.
    size_t end = text.find('.');
    end = text.find('.', end + 1);
    for (size_t start = 0; start < text.size();) {
        if (end == std::string::npos) end = text.size();
        size_t piece = end - start;
        if (start + (piece > 8 ? piece : 8) >= cbOut) return -649;
        start = end;
        end = text.find('.', start + 1);
    }
    std::memcpy(out, text.c_str(), text.size() + 1);
    return 0;
}

int32_t FileTimeToUTCCharTime(FILETIME ft, char** out) {
    return TimeText(ft, TimeForm::Compact, "FileTimeToUTCCharTime", out, nullptr, 0);
}
int32_t FileTimeToText(FILETIME ft, char** out) {
    return TimeText(ft, TimeForm::DateTimeFourDigitYear, "FileTimeToText", out, nullptr, 0);
}
int32_t FileTimeToTimeStr(FILETIME ft, char** out, DWORD* outLen) {
    return TimeText(ft, TimeForm::Date, "FileTimeToTimeStr", out, outLen, 1);
}
int32_t FileTimeToTimeStrEx(FILETIME ft, char** out, DWORD* outLen) {
    return TimeText(ft, TimeForm::DateTime, "FileTimeToTimeStrEx", out, outLen, 1);
}

// Looks at the first 12 characters only; whatever follows them is not examined.
bool IsCompactTime(const char* text) {
    if (!text) return false;
    for (int i = 0; i < 12; ++i)
        if (text[i] < '0' || text[i] > '9') return false;  // also stops at the NUL
    return true;
}

int32_t CharTimeToFileTime(const char* text, FILETIME* out) {
    if (!out || !IsCompactTime(text)) return -1;
    auto two = [&](int at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); };
    SYSTEMTIME st{};
    int yy = two(0);
    // Years from 70 belong to the 1900s: "70" is 1970 and "69" is 2069.
    st.wYear = (WORD)(yy >= 70 ? 1900 + yy : 2000 + yy);
    st.wMonth = (WORD)two(2);
    st.wDay = (WORD)two(4);
    st.wHour = (WORD)two(6);
    st.wMinute = (WORD)two(8);
    st.wSecond = (WORD)two(10);
    FILETIME ft{};
    // The conversion also rejects impossible dates and hours, such as 30 February, which is what
    // IsCalendarTime relies on. out is written only on success.
    if (!SystemTimeToFileTime(&st, &ft)) return -1;
    *out = ft;
    return 0;
}

bool IsCalendarTime(const char* text) {
    FILETIME ft{};
    return CharTimeToFileTime(text, &ft) == 0;
}

int32_t CompareTime(const char* text, FILETIME ft) {
    FILETIME other{};
    if (CharTimeToFileTime(text, &other) != 0) return -1;
    // The sign is that of ft against the text: 1 when ft is later, 0 when equal, -1 when earlier.
    return CompareFileTime(&ft, &other);
}

std::string FormatCompactTime(const char* text) {
    if (!text) return {};
    // The bounded length keeps the read within 12 characters. Digits are not checked here:
    // "240131093000" becomes "31/01/24   09:30:00".
    size_t n = strnlen(text, 12);
    if (n < 12) return {};
    std::string s(text, 12);
    return s.substr(4, 2) + "/" + s.substr(2, 2) + "/" + s.substr(0, 2) + "   " + s.substr(6, 2) + ":" +
           s.substr(8, 2) + ":" + s.substr(10, 2);
}
