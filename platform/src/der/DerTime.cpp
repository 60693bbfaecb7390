// DER times: the contents of UTCTime and GeneralizedTime to FILETIME and
// back (platform/dervalues.h).
#include "platform/dervalues.h"
#include "platform/winbase.h"

#include <cstdio>

namespace der {

namespace {

// Converts certificate times between their text forms and FILETIME, which counts 100 ns ticks from
// the start of 1601. ReadTime picks the parser by tag, and both parsers leave the range checks to
// CivilToFileTime. The formatters go the other way through Split, which breaks the ticks into
// calendar fields. Failures come back as error kinds, and ReadTime then also restores the reader.
constexpr uint64_t kTicksPerSecond = 10000000ull;

using platform::CivilFromDays;
using platform::DaysFromCivil;
using platform::DaysInMonth;

// Takes digits only, no sign or blank. Callers pass at most 4 digits, so v cannot overflow.
bool Digits(const uint8_t* p, size_t n, int& v) {
    v = 0;
    for (size_t i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        v = v * 10 + (p[i] - '0');
    }
    return true;
}

struct Civil {
    int64_t year;
    unsigned mon, day, h, mi, s;
    uint64_t frac;  // 100 ns
};

bool Split(const FILETIME& ft, Civil& c) {
    uint64_t ticks = ((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
    if (ticks >> 63) return false;  // not a valid FILETIME
    c.frac = ticks % kTicksPerSecond;
    uint64_t secs = ticks / kTicksPerSecond;
    uint64_t days = secs / 86400;
    uint64_t rest = secs % 86400;
    c.h = (unsigned)(rest / 3600);
    c.mi = (unsigned)(rest % 3600 / 60);
    c.s = (unsigned)(rest % 60);
    // Moves the day count from 1601 to the day zero of the calendar helpers: 864000000000 ticks
    // are one day and give 2 January 1601.
    CivilFromDays((int64_t)days + DaysFromCivil(1601, 1, 1), c.year, c.mon, c.day);
    return true;
}

}  // namespace

Error CivilToFileTime(int year, int month, int day, int hour, int minute, int second, uint32_t ticks,
                      FILETIME& out) {
    // The month is tested before DaysInMonth uses it, so keep this order. A second of 60 is
    // refused, so leap seconds do not pass.
    if (year < 1601 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > (int)DaysInMonth(year, (unsigned)month) || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 59 || ticks >= kTicksPerSecond)
        return Error::Corrupt;
    // Not negative, as the year is at least 1601; the unsigned arithmetic below relies on that.
    int64_t days = DaysFromCivil(year, (unsigned)month, (unsigned)day) - DaysFromCivil(1601, 1, 1);
    uint64_t secs = (uint64_t)days * 86400 + (uint64_t)hour * 3600 + (uint64_t)minute * 60 + (uint64_t)second;
    uint64_t v = secs * kTicksPerSecond + ticks;
    out.dwLowDateTime = (DWORD)v;
    out.dwHighDateTime = (DWORD)(v >> 32);
    return Error::None;
}

Error ParseUtcTime(const uint8_t* p, size_t n, FILETIME& out) {
    // Only YYMMDDhhmmssZ passes: the seconds are required and a zone offset is not accepted.
    if (n != 13 || p[12] != 'Z') return Error::Corrupt;
    int yy, mo, d, h, mi, s;
    if (!Digits(p, 2, yy) || !Digits(p + 2, 2, mo) || !Digits(p + 4, 2, d) || !Digits(p + 6, 2, h) ||
        !Digits(p + 8, 2, mi) || !Digits(p + 10, 2, s))
        return Error::Corrupt;
    // Two-digit years cover 1950 to 2049: 49 becomes 2049 and 50 becomes 1950.
    return CivilToFileTime(yy < 50 ? 2000 + yy : 1900 + yy, mo, d, h, mi, s, 0, out);
}

namespace {

// Both public parsers share this; `zerosInFraction` decides only whether a fraction may end in 0.
Error ParseGeneralizedTimeForm(const uint8_t* p, size_t n, bool zerosInFraction, FILETIME& out) {
    if (n < 15 || p[n - 1] != 'Z') return Error::Corrupt;
    int y, mo, d, h, mi, s;
    if (!Digits(p, 4, y) || !Digits(p + 4, 2, mo) || !Digits(p + 6, 2, d) || !Digits(p + 8, 2, h) ||
        !Digits(p + 10, 2, mi) || !Digits(p + 12, 2, s))
        return Error::Corrupt;
    uint32_t ticks = 0;
    if (n > 15) {
        // "." then digits, in DER without trailing zeros.
        if (p[14] != '.' || n < 17 || (!zerosInFraction && p[n - 2] == '0')) return Error::Corrupt;
        // For ".25" the first digit adds 2 * 1000000 and the second 5 * 100000, 2500000 ticks in
        // all. After seven digits the scale is 0, so later ones are still checked but add nothing.
        uint32_t scale = (uint32_t)(kTicksPerSecond / 10);
        for (size_t i = 15; i < n - 1; ++i) {
            if (p[i] < '0' || p[i] > '9') return Error::Corrupt;
            ticks += (uint32_t)(p[i] - '0') * scale;  // digits below 100 ns are dropped
            scale /= 10;
        }
    }
    return CivilToFileTime(y, mo, d, h, mi, s, ticks, out);
}

}  // namespace

Error ParseGeneralizedTime(const uint8_t* p, size_t n, FILETIME& out) {
    return ParseGeneralizedTimeForm(p, n, false, out);
}

Error ParseGeneralizedTimeZerosInFraction(const uint8_t* p, size_t n, FILETIME& out) {
    return ParseGeneralizedTimeForm(p, n, true, out);
}

Error ReadTime(Reader& r, FILETIME& out) {
    Reader save = r;
    uint32_t tag = 0;
    if (r.empty()) return Error::EndOfData;
    // The tag is only peeked at, so a value of another type is left in place for the caller.
    if (!r.PeekTag(tag)) return ReadFailure(r);
    if (tag != kUtcTime && tag != kGeneralizedTime) return Error::BadTag;
    Reader::Element e;
    if (Error err = ReadElement(r, tag, e); err != Error::None) return err;
    const uint8_t* p = e.contents.data();
    size_t n = e.contents.size();
    Error err = tag == kUtcTime ? ParseUtcTime(p, n, out) : ParseGeneralizedTime(p, n, out);
    if (err != Error::None) r = save;
    return err;
}

// Tells whether the two-digit year would read back as the same year; the range matches the one
// ParseUtcTime produces.
bool FitsUtcTime(const FILETIME& ft) {
    Civil c;
    return Split(ft, c) && c.year >= 1950 && c.year <= 2049;
}

// Any fraction of a second is dropped, as this form has no place for it. Years before 1950 give
// TooLarge as well.
Error FormatUtcTime(const FILETIME& ft, std::string& out) {
    Civil c;
    if (!Split(ft, c) || c.year < 1950 || c.year > 2049) return Error::TooLarge;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02u%02u%02u%02u%02u%02uZ", (unsigned)(c.year % 100), c.mon, c.day, c.h,
                  c.mi, c.s);
    out = buf;
    return Error::None;
}

Error FormatGeneralizedTime(const FILETIME& ft, std::string& out) {
    Civil c;
    // No lower limit is needed, since ticks cannot express a year before 1601.
    if (!Split(ft, c) || c.year > 9999) return Error::TooLarge;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04u%02u%02u%02u%02u%02u", (unsigned)c.year, c.mon, c.day, c.h, c.mi,
                  c.s);
    out = buf;
    if (c.frac) {
        char f[32];
        // Seven digits keep the leading zeros: 5 ticks give ".0000005", and 2500000 give
        // ".2500000", cut to ".25". The fraction is not zero here, so the trimming stops at a
        // digit before it reaches the dot.
        std::snprintf(f, sizeof f, ".%07llu", (unsigned long long)c.frac);
        std::string fs = f;
        while (fs.back() == '0') fs.pop_back();
        out += fs;
    }
    out += 'Z';
    return Error::None;
}

}  // namespace der
