/*
 * Decodes the contents of DER object identifiers and times, and works out why an element could not
 * be read. Both time forms are cut into numbers by Digits and meet in CivilToFileTime, which
 * checks the ranges and counts days through DaysFromCivil. ReadTime chooses the form by its tag
 * and puts the reader back on failure. ReadFailure needs the reader still standing at the element
 * that failed. No state is kept between calls.
 */
#include "cert/CertDer.h"

#include <cstdio>

namespace certstore {

bool OidText(const uint8_t* p, size_t n, std::string& out) {
    out.clear();
    if (n == 0) return false;
    bool first = true;
    size_t i = 0;
    char buf[32];
    while (i < n) {
        uint64_t v = 0;
        if (p[i] == 0x80) return false;  // not minimal
        for (;;) {
            if (i >= n) return false;    // unterminated
            // The next step shifts by 7, so any bit set at position 57 or above would be lost from
            // the 64-bit value.
            if (v >> 57) return false;   // would overflow
            uint8_t b = p[i++];
            v = (v << 7) | (b & 0x7F);
            if (!(b & 0x80)) break;
        }
        if (first) {
            // The first sub-identifier packs two arcs as a * 40 + b, with a at most 2. The byte 2A
            // is 42 and gives 1.2; the bytes 88 37 are 1079 and give 2.999.
            uint64_t a = v < 40 ? 0 : v < 80 ? 1 : 2;
            snprintf(buf, sizeof buf, "%llu.%llu", (unsigned long long)a, (unsigned long long)(v - a * 40));
            first = false;
        } else {
            snprintf(buf, sizeof buf, ".%llu", (unsigned long long)v);
        }
        out += buf;
    }
    return true;
}

static int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // January and February count towards the previous year, which puts the leap day at the end of
    // the year.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = (unsigned)(y - era * 400);
    // Day of a year that begins on 1 March, from 0. For 1 April the month term is (153 * 1 + 2) /
    // 5 = 31, the length of March.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era is 400 years, or 146097 days. The last constant moves day zero from 1 March of year 0
    // to 1970-01-01.
    return era * 146097 + (int64_t)doe - 719468;  // days since 1970-01-01
}

static bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool CivilToFileTime(int year, int month, int day, int hour, int minute, int second, uint32_t ticks,
                     FILETIME& out) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // FILETIME starts in 1601, so refusing earlier years keeps the day difference from going
    // negative before its unsigned cast.
    if (year < 1601 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    int dim = kDays[month - 1] + (month == 2 && IsLeap(year) ? 1 : 0);
    if (day > dim || hour > 23 || minute > 59 || second > 59 || ticks >= 10000000) return false;
    int64_t days = DaysFromCivil(year, (unsigned)month, (unsigned)day) - DaysFromCivil(1601, 1, 1);
    uint64_t secs = (uint64_t)days * 86400 + (uint64_t)hour * 3600 + (uint64_t)minute * 60 + (uint64_t)second;
    uint64_t v = secs * 10000000ULL + ticks;
    out.dwLowDateTime = (DWORD)v;
    out.dwHighDateTime = (DWORD)(v >> 32);
    return true;
}

static bool Digits(const uint8_t* p, size_t n, int& v) {
    v = 0;
    for (size_t i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        v = v * 10 + (p[i] - '0');
    }
    return true;
}

bool DecodeUtcTime(const uint8_t* p, size_t n, FILETIME& out) {
    // YYMMDDhhmmssZ
    if (n != 13 || p[12] != 'Z') return false;
    int yy, mo, d, h, mi, s;
    if (!Digits(p, 2, yy) || !Digits(p + 2, 2, mo) || !Digits(p + 4, 2, d) || !Digits(p + 6, 2, h) ||
        !Digits(p + 8, 2, mi) || !Digits(p + 10, 2, s))
        return false;
    // Two-digit years pivot at 50: 50 means 1950 and 49 means 2049.
    int year = yy >= 50 ? 1900 + yy : 2000 + yy;
    return CivilToFileTime(year, mo, d, h, mi, s, 0, out);
}

bool DecodeGeneralizedTime(const uint8_t* p, size_t n, FILETIME& out) {
    // YYYYMMDDhhmmss[.f+]Z
    if (n < 15 || p[n - 1] != 'Z') return false;
    int y, mo, d, h, mi, s;
    if (!Digits(p, 4, y) || !Digits(p + 4, 2, mo) || !Digits(p + 6, 2, d) || !Digits(p + 8, 2, h) ||
        !Digits(p + 10, 2, mi) || !Digits(p + 12, 2, s))
        return false;
    uint32_t ticks = 0;
    if (n > 15) {
        // A fraction: "." then digits without trailing zeros.
        if (p[14] != '.' || n < 17 || p[n - 2] == '0') return false;
        // The 16 bytes taken off are 14 date and time digits, the point and the Z. With ".5" one
        // digit is left, giving 5 * 1000000 ticks, half a second.
        size_t digits = n - 16;
        uint32_t scale = 1000000;
        for (size_t i = 0; i < digits; ++i) {
            uint8_t c = p[15 + i];
            if (c < '0' || c > '9') return false;
            // Seven digits reach the 100 ns resolution. Later ones must still be digits but are
            // cut off without rounding.
            if (i < 7) {
                ticks += (uint32_t)(c - '0') * scale;
                scale /= 10;
            }
        }
    }
    return CivilToFileTime(y, mo, d, h, mi, s, ticks, out);
}

bool ReadTime(der::Reader& r, FILETIME& out) {
    der::Reader c;
    // A read can succeed and its contents still be refused, so the old position is kept to undo
    // the advance.
    der::Reader save = r;
    if (r.Read(der::kUtcTime, c)) {
        if (DecodeUtcTime(c.data(), c.size(), out)) return true;
    } else if (r.Read(der::kGeneralizedTime, c)) {
        if (DecodeGeneralizedTime(c.data(), c.size(), out)) return true;
    }
    r = save;
    return false;
}

DWORD ReadFailure(const der::Reader& r, uint32_t tag) {
    if (r.empty()) return (DWORD)CRYPT_E_ASN1_EOD;
    uint32_t t = 0;
    if (!r.PeekTag(t)) return (DWORD)CRYPT_E_ASN1_EOD;
    if (t != tag) return (DWORD)CRYPT_E_ASN1_BADTAG;
    // Same tag: the length is malformed or runs past the data.
    const uint8_t* p = r.data();
    size_t n = r.size();
    size_t i = 1;
    // In the long tag form the number continues while the top bit of a byte is set; i ends up at
    // the length byte.
    if ((p[0] & 0x1F) == 0x1F) {
        while (i < n && (p[i] & 0x80)) ++i;
        ++i;
    }
    if (i >= n) return (DWORD)CRYPT_E_ASN1_EOD;
    uint8_t l0 = p[i];
    if (l0 < 0x80) return (size_t)l0 > n - i - 1 ? (DWORD)CRYPT_E_ASN1_EOD : (DWORD)CRYPT_E_ASN1_CORRUPT;
    size_t k = l0 & 0x7F;
    // A count of 0 is the indefinite form, which DER forbids. More than 8 length bytes are refused
    // before they could overflow a 64-bit len.
    if (k == 0 || k > 8) return (DWORD)CRYPT_E_ASN1_CORRUPT;
    if (i + 1 + k > n) return (DWORD)CRYPT_E_ASN1_EOD;
    size_t len = 0;
    for (size_t j = 0; j < k; ++j) len = (len << 8) | p[i + 1 + j];
    // The check above guarantees that this subtraction cannot wrap, whereas adding a huge len to
    // the offset could.
    if (len > n - i - 1 - k) return (DWORD)CRYPT_E_ASN1_EOD;
    return (DWORD)CRYPT_E_ASN1_CORRUPT;
}

}  // namespace certstore
