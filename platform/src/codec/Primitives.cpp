// Primitive values of the structure codec: element reading with the codec's
// error numbers, object identifiers, integers, bit strings, times, and the
// string types of names.
#include <cstdio>

#include "codec/CodecInternal.h"

namespace codec {

// ---------------------------------------------------------------------------
// Elements.

namespace {

// Why the element at the cursor could not be read: the input ends inside it
// (EOD), or it is malformed (CORRUPT).
[[noreturn]] void FailElement(const Reader& r) {
    const uint8_t* p = r.data();
    size_t n = r.size();
    if (n == 0) Fail(CRYPT_E_ASN1_EOD);
    size_t i = 1;
    if ((p[0] & 0x1F) == 0x1F) {
        while (i < n && (p[i] & 0x80) && i < 6) ++i;
        if (i >= n) Fail(CRYPT_E_ASN1_EOD);
        if (i >= 6) Fail(CRYPT_E_ASN1_CORRUPT);
        ++i;
    }
    if (i >= n) Fail(CRYPT_E_ASN1_EOD);
    uint8_t l0 = p[i++];
    size_t len = 0;
    if (l0 < 0x80) {
        len = l0;
    } else if (l0 == 0x80) {
        Fail(CRYPT_E_ASN1_CORRUPT);  // indefinite length: not DER
    } else {
        size_t k = l0 & 0x7F;
        if (k > 8) Fail(CRYPT_E_ASN1_LARGE);
        if (n - i < k) Fail(CRYPT_E_ASN1_EOD);
        for (size_t j = 0; j < k; ++j) len = (len << 8) | p[i + j];
        i += k;
    }
    if (len > n - i) Fail(CRYPT_E_ASN1_EOD);
    Fail(CRYPT_E_ASN1_CORRUPT);
}

}  // namespace

Element NextElement(Reader& r) {
    Element e;
    if (!r.Next(e)) FailElement(r);
    return e;
}

bool NextTagIs(const Reader& r, uint32_t tag) { return !r.empty() && r.NextIs(tag); }

Element Expect(Reader& r, uint32_t tag) {
    if (r.empty()) Fail(CRYPT_E_ASN1_EOD);
    uint32_t t = 0;
    if (!r.PeekTag(t)) FailElement(r);
    if (t != tag) Fail(CRYPT_E_ASN1_BADTAG);
    return NextElement(r);
}

Element Single(const uint8_t* p, size_t n) {
    if (n == 0) Fail(CRYPT_E_ASN1_EOD);
    Reader r(p, n);
    Element e = NextElement(r);
    ExpectEnd(r);
    return e;
}

size_t CountElements(Reader r) {
    size_t count = 0;
    while (!r.empty()) {
        NextElement(r);
        ++count;
    }
    return count;
}

// ---------------------------------------------------------------------------
// Object identifiers.

namespace {

// Appends the decimal digits of v.
void PutDecimal(std::string& out, uint64_t v) {
    char buf[24];
    size_t k = 0;
    do {
        buf[k++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    while (k) out += buf[--k];
}

}  // namespace

std::string OidToText(const uint8_t* p, size_t n) {
    if (n == 0) Fail(CRYPT_E_ASN1_CORRUPT);
    std::string out;
    out.reserve(n * 3 + 4);
    size_t i = 0;
    bool first = true;
    while (i < n) {
        if (p[i] == 0x80) Fail(CRYPT_E_ASN1_CORRUPT);  // not minimal
        uint64_t v = 0;
        for (;;) {
            if (i >= n) Fail(CRYPT_E_ASN1_CORRUPT);  // last byte continues
            uint8_t b = p[i++];
            if (v > (UINT64_MAX >> 7)) Fail(CRYPT_E_ASN1_LARGE);
            v = (v << 7) | (b & 0x7F);
            if (!(b & 0x80)) break;
        }
        if (first) {
            unsigned a = v < 40 ? 0 : v < 80 ? 1 : 2;
            out += (char)('0' + a);
            out += '.';
            PutDecimal(out, v - 40ull * a);
            first = false;
        } else {
            out += '.';
            PutDecimal(out, v);
        }
    }
    return out;
}

namespace {

// Reads one arc of a dotted text: digits without a leading zero.
uint64_t ReadArc(const char*& s) {
    if (*s < '0' || *s > '9') Fail(CRYPT_E_OID_FORMAT);
    if (*s == '0' && s[1] >= '0' && s[1] <= '9') Fail(CRYPT_E_OID_FORMAT);  // leading zero
    uint64_t v = 0;
    while (*s >= '0' && *s <= '9') {
        unsigned d = (unsigned)(*s - '0');
        if (v > (UINT64_MAX - d) / 10) Fail(CRYPT_E_OID_FORMAT);
        v = v * 10 + d;
        ++s;
    }
    return v;
}

template <typename Out>
void PutBase128(Out& out, uint64_t v) {
    uint8_t tmp[10];
    size_t k = 0;
    do {
        tmp[k++] = (uint8_t)(v & 0x7F);
        v >>= 7;
    } while (v);
    while (k > 1) out.push_back(tmp[--k] | 0x80);
    out.push_back(tmp[0]);
}

}  // namespace

std::vector<uint8_t> OidFromText(const char* text) {
    if (!text) Fail(CRYPT_E_OID_FORMAT);
    const char* s = text;
    uint64_t first = ReadArc(s);
    if (*s != '.') Fail(CRYPT_E_OID_FORMAT);  // at least two arcs
    ++s;
    uint64_t second = ReadArc(s);
    if (first > 2 || (first < 2 && second >= 40) || second > UINT64_MAX - 80) Fail(CRYPT_E_OID_FORMAT);
    std::vector<uint8_t> out;
    out.reserve(16);
    PutBase128(out, first * 40 + second);
    while (*s) {
        if (*s != '.') Fail(CRYPT_E_OID_FORMAT);
        ++s;
        PutBase128(out, ReadArc(s));
    }
    return out;
}

void WriteOid(Writer& w, const char* text, uint32_t tag) { w.Add(tag, OidFromText(text)); }

// ---------------------------------------------------------------------------
// Integers and bit strings.

void CheckInteger(const Reader& c) {
    const uint8_t* p = c.data();
    size_t n = c.size();
    if (n == 0) Fail(CRYPT_E_ASN1_CORRUPT);
    if (n > 1 && ((p[0] == 0x00 && !(p[1] & 0x80)) || (p[0] == 0xFF && (p[1] & 0x80))))
        Fail(CRYPT_E_ASN1_CORRUPT);  // not minimal
}

int32_t IntegerToInt32(const Reader& c) {
    CheckInteger(c);
    const uint8_t* p = c.data();
    size_t n = c.size();
    if (n > 4) Fail(CRYPT_E_ASN1_LARGE);
    uint32_t v = (p[0] & 0x80) ? 0xFFFFFFFFu : 0u;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return (int32_t)v;
}

void CheckBitString(const Reader& c) {
    const uint8_t* p = c.data();
    size_t n = c.size();
    if (n == 0) Fail(CRYPT_E_ASN1_CORRUPT);
    uint8_t unused = p[0];
    if (unused > 7 || (n == 1 && unused != 0)) Fail(CRYPT_E_ASN1_CORRUPT);
    if (n > 1 && (p[n - 1] & ((1u << unused) - 1))) Fail(CRYPT_E_ASN1_CORRUPT);  // padding bits set
}

void WriteIntegerBlob(Writer& w, const CRYPT_INTEGER_BLOB& b, uint32_t tag) {
    CheckBlob(b);
    if (b.cbData == 0) {
        uint8_t zero = 0;
        w.Add(tag, &zero, 1);
        return;
    }
    std::vector<uint8_t> be(b.pbData, b.pbData + b.cbData);
    std::reverse(be.begin(), be.end());
    size_t skip = 0;
    while (be.size() - skip > 1 && ((be[skip] == 0x00 && !(be[skip + 1] & 0x80)) ||
                                    (be[skip] == 0xFF && (be[skip + 1] & 0x80))))
        ++skip;
    w.Add(tag, be.data() + skip, be.size() - skip);
}

void WriteInt32(Writer& w, int32_t v, uint32_t tag) {
    uint8_t le[4];
    for (int i = 0; i < 4; ++i) le[i] = (uint8_t)((uint32_t)v >> (8 * i));
    CRYPT_INTEGER_BLOB b{4, le};
    WriteIntegerBlob(w, b, tag);
}

void WriteBitString(Writer& w, const CRYPT_BIT_BLOB& b, uint32_t tag) {
    if (b.cbData > 0 && !b.pbData) Fail(E_INVALIDARG);
    if (b.cUnusedBits > 7 || (b.cbData == 0 && b.cUnusedBits != 0)) Fail(E_INVALIDARG);
    std::vector<uint8_t> v;
    v.reserve(b.cbData + 1);
    v.push_back((uint8_t)b.cUnusedBits);
    v.insert(v.end(), b.pbData, b.pbData + b.cbData);
    if (b.cbData) v.back() &= (uint8_t)(0xFF << b.cUnusedBits);  // DER: padding bits are zero
    w.Add(tag, v);
}

void CheckBlob(const CRYPT_DATA_BLOB& b) {
    if (b.cbData > 0 && !b.pbData) Fail(E_INVALIDARG);
}

void WriteElement(Writer& w, const BYTE* p, DWORD n) {
    if (n == 0 || !p) Fail(CRYPT_E_BAD_ENCODE);
    Reader r(p, n);
    Element e;
    if (!r.Next(e) || !r.empty()) Fail(CRYPT_E_BAD_ENCODE);
    w.Raw(p, n);
}

// ---------------------------------------------------------------------------
// Times: FILETIME counts 100 ns since 1601-01-01 00:00 UTC.

namespace {

constexpr uint64_t kTicksPerSecond = 10000000ull;

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = (unsigned)(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + (int64_t)doe - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = (unsigned)(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = (int64_t)yoe + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

const int64_t kDays1601 = DaysFromCivil(1601, 1, 1);

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysInMonth(int64_t y, unsigned m) {
    static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

unsigned Digits(const uint8_t* p, size_t n) {
    unsigned v = 0;
    for (size_t i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') Fail(CRYPT_E_ASN1_CORRUPT);
        v = v * 10 + (p[i] - '0');
    }
    return v;
}

FILETIME MakeFileTime(int64_t year, unsigned mon, unsigned day, unsigned h, unsigned mi,
                      unsigned s, uint64_t frac100ns) {
    if (year < 1601 || mon < 1 || mon > 12 || day < 1 || day > DaysInMonth(year, mon) || h > 23 ||
        mi > 59 || s > 59)
        Fail(CRYPT_E_ASN1_CORRUPT);
    uint64_t days = (uint64_t)(DaysFromCivil(year, mon, day) - kDays1601);
    uint64_t ticks = ((days * 86400ull) + h * 3600ull + mi * 60ull + s) * kTicksPerSecond + frac100ns;
    FILETIME ft;
    ft.dwLowDateTime = (DWORD)ticks;
    ft.dwHighDateTime = (DWORD)(ticks >> 32);
    return ft;
}

struct Civil {
    int64_t year;
    unsigned mon, day, h, mi, s;
    uint64_t frac;  // 100 ns
};

Civil Split(const FILETIME& ft) {
    uint64_t ticks = ((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
    if (ticks >> 63) Fail(CRYPT_E_BAD_ENCODE);  // not a valid FILETIME
    Civil c;
    c.frac = ticks % kTicksPerSecond;
    uint64_t secs = ticks / kTicksPerSecond;
    uint64_t days = secs / 86400;
    uint64_t rest = secs % 86400;
    c.h = (unsigned)(rest / 3600);
    c.mi = (unsigned)(rest % 3600 / 60);
    c.s = (unsigned)(rest % 60);
    CivilFromDays((int64_t)days + kDays1601, c.year, c.mon, c.day);
    return c;
}

}  // namespace

FILETIME ParseUtcTime(const Reader& c) {
    // DER: YYMMDDhhmmssZ.
    const uint8_t* p = c.data();
    if (c.size() != 13 || p[12] != 'Z') Fail(CRYPT_E_ASN1_CORRUPT);
    unsigned yy = Digits(p, 2);
    int64_t year = yy < 50 ? 2000 + yy : 1900 + yy;
    return MakeFileTime(year, Digits(p + 2, 2), Digits(p + 4, 2), Digits(p + 6, 2),
                        Digits(p + 8, 2), Digits(p + 10, 2), 0);
}

FILETIME ParseGeneralizedTime(const Reader& c) {
    // DER: YYYYMMDDhhmmss[.f+]Z, the fraction without trailing zeros.
    const uint8_t* p = c.data();
    size_t n = c.size();
    if (n < 15 || p[n - 1] != 'Z') Fail(CRYPT_E_ASN1_CORRUPT);
    uint64_t frac = 0;
    if (n > 15) {
        if (p[14] != '.' || n < 17 || p[n - 2] == '0') Fail(CRYPT_E_ASN1_CORRUPT);
        uint64_t scale = kTicksPerSecond / 10;
        for (size_t i = 15; i < n - 1; ++i) {
            if (p[i] < '0' || p[i] > '9') Fail(CRYPT_E_ASN1_CORRUPT);
            frac += (uint64_t)(p[i] - '0') * scale;  // digits below 100 ns are dropped
            scale /= 10;
        }
    }
    return MakeFileTime(Digits(p, 4), Digits(p + 4, 2), Digits(p + 6, 2), Digits(p + 8, 2),
                        Digits(p + 10, 2), Digits(p + 12, 2), frac);
}

bool FitsUtcTime(const FILETIME& ft) {
    Civil c = Split(ft);
    return c.year >= 1950 && c.year <= 2049;
}

std::string FormatUtcTime(const FILETIME& ft) {
    Civil c = Split(ft);
    if (c.year < 1950 || c.year > 2049) Fail(CRYPT_E_BAD_ENCODE);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02u%02u%02u%02u%02u%02uZ", (unsigned)(c.year % 100), c.mon,
                  c.day, c.h, c.mi, c.s);
    return buf;
}

std::string FormatGeneralizedTime(const FILETIME& ft) {
    Civil c = Split(ft);
    if (c.year > 9999) Fail(CRYPT_E_BAD_ENCODE);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04u%02u%02u%02u%02u%02u", (unsigned)c.year, c.mon, c.day, c.h,
                  c.mi, c.s);
    std::string out = buf;
    if (c.frac) {
        char f[32];
        std::snprintf(f, sizeof f, ".%07llu", (unsigned long long)c.frac);
        std::string fs = f;
        while (fs.back() == '0') fs.pop_back();
        out += fs;
    }
    out += 'Z';
    return out;
}

// ---------------------------------------------------------------------------
// String types of names.

DWORD ValueTypeOfTag(uint32_t tag) {
    switch (tag) {
        case der::kOctetString: return CERT_RDN_OCTET_STRING;
        case 0x12: return CERT_RDN_NUMERIC_STRING;
        case der::kPrintableString: return CERT_RDN_PRINTABLE_STRING;
        case der::kT61String: return CERT_RDN_TELETEX_STRING;
        case 0x15: return CERT_RDN_VIDEOTEX_STRING;
        case der::kIa5String: return CERT_RDN_IA5_STRING;
        case 0x19: return CERT_RDN_GRAPHIC_STRING;
        case der::kVisibleString: return CERT_RDN_VISIBLE_STRING;
        case 0x1B: return CERT_RDN_GENERAL_STRING;
        case der::kUniversalString: return CERT_RDN_UNIVERSAL_STRING;
        case der::kBmpString: return CERT_RDN_BMP_STRING;
        case der::kUtf8String: return CERT_RDN_UTF8_STRING;
        default: return 0;
    }
}

uint32_t TagOfValueType(DWORD type) {
    switch (type) {
        case CERT_RDN_OCTET_STRING: return der::kOctetString;
        case CERT_RDN_NUMERIC_STRING: return 0x12;
        case CERT_RDN_PRINTABLE_STRING: return der::kPrintableString;
        case CERT_RDN_TELETEX_STRING: return der::kT61String;
        case CERT_RDN_VIDEOTEX_STRING: return 0x15;
        case CERT_RDN_IA5_STRING: return der::kIa5String;
        case CERT_RDN_GRAPHIC_STRING: return 0x19;
        case CERT_RDN_VISIBLE_STRING: return der::kVisibleString;
        case CERT_RDN_GENERAL_STRING: return 0x1B;
        case CERT_RDN_UNIVERSAL_STRING: return der::kUniversalString;
        case CERT_RDN_BMP_STRING: return der::kBmpString;
        case CERT_RDN_UTF8_STRING: return der::kUtf8String;
        default: return 0;
    }
}

}  // namespace codec
