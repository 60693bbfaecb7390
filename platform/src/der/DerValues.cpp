// DER primitive values (platform/dervalues.h).
#include "platform/dervalues.h"
#include "platform/winbase.h"

#include <algorithm>
#include <cstdio>

namespace der {

HRESULT ErrorNumber(Error e) {
    switch (e) {
        case Error::None: return 0;
        case Error::EndOfData: return CRYPT_E_ASN1_EOD;
        case Error::Corrupt: return CRYPT_E_ASN1_CORRUPT;
        case Error::TooLarge: return CRYPT_E_ASN1_LARGE;
        case Error::BadTag: return CRYPT_E_ASN1_BADTAG;
        case Error::BadText: return CRYPT_E_OID_FORMAT;
    }
    return CRYPT_E_ASN1_CORRUPT;
}

// ---------------------------------------------------------------------------
// Elements.

namespace {

Error ReadTagAt(const uint8_t* p, size_t n, uint32_t& tag, size_t& used) {
    switch (ReadIdentifier(p, n, tag, used)) {
        case IdentifierRead::Ok: return Error::None;
        case IdentifierRead::Short: return Error::EndOfData;
        case IdentifierRead::Malformed: break;
    }
    return Error::Corrupt;
}

}  // namespace

Error ReadHeader(const uint8_t* p, size_t n, bool ber, Header& h) {
    h = Header{};
    size_t i = 0;
    if (Error e = ReadTagAt(p, n, h.tag, i); e != Error::None) return e;
    if (i >= n) return Error::EndOfData;
    uint8_t l0 = p[i++];
    if (l0 < 0x80) {
        h.length = l0;
    } else if (l0 == 0x80) {
        if (!ber || !TagIsConstructed(h.tag)) return Error::Corrupt;
        h.indefinite = true;
    } else {
        size_t k = l0 & 0x7F;
        if (k > 8) return Error::TooLarge;
        if (n - i < k) return Error::EndOfData;
        uint64_t len = 0;
        for (size_t j = 0; j < k; ++j) len = (len << 8) | p[i + j];
        if (!ber && (len < 0x80 || p[i] == 0)) return Error::Corrupt;  // not minimal
        i += k;
        h.length = (size_t)len;
    }
    h.headerSize = i;
    return Error::None;
}

Error ReadFailure(const Reader& r, uint32_t tag) {
    const uint8_t* p = r.data();
    size_t n = r.size();
    uint32_t t = 0;
    size_t used = 0;
    if (Error e = ReadTagAt(p, n, t, used); e != Error::None) return e;
    if (tag != 0 && t != tag) return Error::BadTag;
    Header h;
    if (Error e = ReadHeader(p, n, r.ber(), h); e != Error::None) return e;
    if (!h.indefinite && h.length > n - h.headerSize) return Error::EndOfData;
    return Error::Corrupt;
}

// ---------------------------------------------------------------------------
// Object identifiers.

namespace {

// A non-negative number of any width: 32-bit words, least significant first.
struct Big {
    std::vector<uint32_t> w;

    bool IsZero() const { return w.empty(); }
    void Trim() {
        while (!w.empty() && w.back() == 0) w.pop_back();
    }
    // this = this * m + a
    void MulAdd(uint32_t m, uint32_t a) {
        uint64_t carry = a;
        for (auto& x : w) {
            uint64_t v = (uint64_t)x * m + carry;
            x = (uint32_t)v;
            carry = v >> 32;
        }
        if (carry) w.push_back((uint32_t)carry);
    }
    // this -= a (this >= a)
    void Sub(uint32_t a) {
        uint64_t borrow = a;
        for (auto& x : w) {
            if (!borrow) break;
            uint64_t v = (uint64_t)x - borrow;
            x = (uint32_t)v;
            borrow = (v >> 32) ? 1 : 0;
        }
        Trim();
    }
    bool Below(uint32_t a) const { return w.empty() || (w.size() == 1 && w[0] < a); }
    // this /= d; returns the remainder.
    uint32_t DivMod(uint32_t d) {
        uint64_t rem = 0;
        for (size_t i = w.size(); i-- > 0;) {
            uint64_t v = (rem << 32) | w[i];
            w[i] = (uint32_t)(v / d);
            rem = v % d;
        }
        Trim();
        return (uint32_t)rem;
    }
    size_t Bits() const {
        if (w.empty()) return 0;
        size_t b = (w.size() - 1) * 32;
        for (uint32_t top = w.back(); top; top >>= 1) ++b;
        return b;
    }
    uint32_t Bit(size_t i) const { return (w[i / 32] >> (i % 32)) & 1u; }

    void AppendDecimal(std::string& out) const {
        if (w.empty()) {
            out += '0';
            return;
        }
        Big q = *this;
        std::vector<uint32_t> chunks;  // base 10^9, least significant first
        while (!q.IsZero()) chunks.push_back(q.DivMod(1000000000u));
        char buf[16];
        std::snprintf(buf, sizeof buf, "%u", chunks.back());
        out += buf;
        for (size_t i = chunks.size() - 1; i-- > 0;) {
            std::snprintf(buf, sizeof buf, "%09u", chunks[i]);
            out += buf;
        }
    }
};

void AppendDecimal(std::string& out, uint64_t v) {
    char buf[24];
    size_t k = 0;
    do {
        buf[k++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    while (k) out += buf[--k];
}


}  // namespace

Error OidToText(const uint8_t* p, size_t n, std::string& out) {
    out.clear();
    if (n == 0 || !p) return Error::Corrupt;
    if (n > kMaxOidContents) return Error::TooLarge;
    if (p[n - 1] & 0x80) return Error::Corrupt;  // the last subidentifier continues
    out.reserve(n * 3 + 4);
    size_t i = 0;
    bool first = true;
    while (i < n) {
        if (p[i] == 0x80) {
            out.clear();
            return Error::Corrupt;  // not minimal
        }
        size_t start = i;
        while (p[i] & 0x80) ++i;  // stops at the last octet, which does not continue
        ++i;
        size_t groups = i - start;
        // Nine groups are 63 bits; a tenth fits while the first adds one bit.
        bool small = groups <= 9 || (groups == 10 && p[start] <= 0x81);
        if (small) {
            uint64_t v = 0;
            for (size_t k = start; k < i; ++k) v = (v << 7) | (p[k] & 0x7F);
            if (first) {
                uint64_t a = v < 40 ? 0 : v < 80 ? 1 : 2;
                AppendDecimal(out, a);
                out += '.';
                AppendDecimal(out, v - 40 * a);
            } else {
                out += '.';
                AppendDecimal(out, v);
            }
        } else {
            Big v;
            for (size_t k = start; k < i; ++k) v.MulAdd(128, p[k] & 0x7F);
            if (first) {
                out += "2.";
                v.Sub(80);  // wider than 64 bits: always arc 2
            } else {
                out += '.';
            }
            v.AppendDecimal(out);
        }
        first = false;
    }
    return Error::None;
}

namespace {

// Appends the base-128 groups of v, most significant first.
void PutBase128(std::vector<uint8_t>& out, uint64_t v) {
    uint8_t tmp[10];
    size_t k = 0;
    do {
        tmp[k++] = (uint8_t)(v & 0x7F);
        v >>= 7;
    } while (v);
    while (k > 1) out.push_back(tmp[--k] | 0x80);
    out.push_back(tmp[0]);
}

void PutBase128(std::vector<uint8_t>& out, const Big& v) {
    size_t bits = v.Bits();
    size_t groups = bits == 0 ? 1 : (bits + 6) / 7;
    for (size_t g = groups; g-- > 0;) {
        uint8_t b = 0;
        for (size_t k = 7; k-- > 0;) {
            size_t bit = g * 7 + k;
            b = (uint8_t)((b << 1) | (bit < bits ? v.Bit(bit) : 0));
        }
        out.push_back(g ? (uint8_t)(b | 0x80) : b);
    }
}

// One arc of a text: digits without a leading zero. False for none.
bool ReadArc(std::string_view text, size_t& i, std::string_view& digits) {
    size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == start) return false;
    if (text[start] == '0' && i - start > 1) return false;  // leading zero
    digits = text.substr(start, i - start);
    return true;
}

// Digits that cannot encode within the bound are refused before any work:
// 4096 octets of 7 bits hold fewer than 8632 digits.
constexpr size_t kMaxArcDigits = kMaxOidContents * 7 * 30103 / 100000 + 2;

// Appends the arc (plus `add`) in base 128.
void PutArc(std::vector<uint8_t>& out, std::string_view digits, uint32_t add) {
    if (digits.size() <= 18) {
        uint64_t v = 0;
        for (char c : digits) v = v * 10 + (uint64_t)(c - '0');
        PutBase128(out, v + add);
        return;
    }
    Big v;
    size_t i = 0;
    size_t head = digits.size() % 9;
    auto chunk = [&](size_t len) {
        uint32_t c = 0;
        uint32_t scale = 1;
        for (size_t k = 0; k < len; ++k) {
            c = c * 10 + (uint32_t)(digits[i + k] - '0');
            scale *= 10;
        }
        v.MulAdd(scale, c);
        i += len;
    };
    if (head) chunk(head);
    while (i < digits.size()) chunk(9);
    if (add) v.MulAdd(1, add);
    PutBase128(out, v);
}

}  // namespace

namespace {

Error EncodeOidText(std::string_view text, std::vector<uint8_t>& out) {
    size_t i = 0;
    std::string_view a0, a1;
    if (!ReadArc(text, i, a0) || i >= text.size() || text[i] != '.') return Error::BadText;
    ++i;
    if (!ReadArc(text, i, a1)) return Error::BadText;
    if (a0.size() != 1 || a0[0] > '2') return Error::BadText;
    uint32_t first = (uint32_t)(a0[0] - '0');
    if (first < 2 && (a1.size() > 2 || (a1.size() == 2 && a1[0] >= '4'))) return Error::BadText;
    if (a1.size() > kMaxArcDigits) return Error::BadText;
    PutArc(out, a1, first * 40);
    while (i < text.size()) {
        if (text[i] != '.') return Error::BadText;
        ++i;
        std::string_view arc;
        if (!ReadArc(text, i, arc) || arc.size() > kMaxArcDigits) return Error::BadText;
        PutArc(out, arc, 0);
        if (out.size() > kMaxOidContents) return Error::BadText;
    }
    return out.size() > kMaxOidContents ? Error::BadText : Error::None;
}

}  // namespace

Error OidFromText(std::string_view text, std::vector<uint8_t>& out) {
    out.clear();
    Error e = EncodeOidText(text, out);
    if (e != Error::None) out.clear();
    return e;
}

Error ReadOid(Reader& r, std::string& text) {
    Reader save = r;
    Reader::Element e;
    if (Error err = ReadElement(r, kOid, e); err != Error::None) return err;
    Error err = OidToText(e.contents.data(), e.contents.size(), text);
    if (err != Error::None) r = save;
    return err;
}

// ---------------------------------------------------------------------------
// Integers.

Error CheckInteger(const uint8_t* p, size_t n) {
    if (n == 0) return Error::Corrupt;
    if (n > 1 && ((p[0] == 0x00 && !(p[1] & 0x80)) || (p[0] == 0xFF && (p[1] & 0x80))))
        return Error::Corrupt;  // not minimal
    return Error::None;
}

Error IntegerToInt32(const uint8_t* p, size_t n, int32_t& v) {
    if (Error e = CheckInteger(p, n); e != Error::None) return e;
    if (n > 4) return Error::TooLarge;
    uint32_t u = (p[0] & 0x80) ? 0xFFFFFFFFu : 0u;
    for (size_t i = 0; i < n; ++i) u = (u << 8) | p[i];
    v = (int32_t)u;
    return Error::None;
}

// ---------------------------------------------------------------------------
// Times.

namespace {

constexpr uint64_t kTicksPerSecond = 10000000ull;

using platform::CivilFromDays;
using platform::DaysFromCivil;
using platform::DaysInMonth;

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
    CivilFromDays((int64_t)days + DaysFromCivil(1601, 1, 1), c.year, c.mon, c.day);
    return true;
}

}  // namespace

Error CivilToFileTime(int year, int month, int day, int hour, int minute, int second, uint32_t ticks,
                      FILETIME& out) {
    if (year < 1601 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > (int)DaysInMonth(year, (unsigned)month) || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 59 || ticks >= kTicksPerSecond)
        return Error::Corrupt;
    int64_t days = DaysFromCivil(year, (unsigned)month, (unsigned)day) - DaysFromCivil(1601, 1, 1);
    uint64_t secs = (uint64_t)days * 86400 + (uint64_t)hour * 3600 + (uint64_t)minute * 60 + (uint64_t)second;
    uint64_t v = secs * kTicksPerSecond + ticks;
    out.dwLowDateTime = (DWORD)v;
    out.dwHighDateTime = (DWORD)(v >> 32);
    return Error::None;
}

Error ParseUtcTime(const uint8_t* p, size_t n, FILETIME& out) {
    if (n != 13 || p[12] != 'Z') return Error::Corrupt;
    int yy, mo, d, h, mi, s;
    if (!Digits(p, 2, yy) || !Digits(p + 2, 2, mo) || !Digits(p + 4, 2, d) || !Digits(p + 6, 2, h) ||
        !Digits(p + 8, 2, mi) || !Digits(p + 10, 2, s))
        return Error::Corrupt;
    return CivilToFileTime(yy < 50 ? 2000 + yy : 1900 + yy, mo, d, h, mi, s, 0, out);
}

namespace {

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

bool FitsUtcTime(const FILETIME& ft) {
    Civil c;
    return Split(ft, c) && c.year >= 1950 && c.year <= 2049;
}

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
    if (!Split(ft, c) || c.year > 9999) return Error::TooLarge;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04u%02u%02u%02u%02u%02u", (unsigned)c.year, c.mon, c.day, c.h, c.mi,
                  c.s);
    out = buf;
    if (c.frac) {
        char f[32];
        std::snprintf(f, sizeof f, ".%07llu", (unsigned long long)c.frac);
        std::string fs = f;
        while (fs.back() == '0') fs.pop_back();
        out += fs;
    }
    out += 'Z';
    return Error::None;
}

// ---------------------------------------------------------------------------
// String types of names.

namespace {

struct StringType {
    uint32_t tag;
    DWORD type;
};

constexpr StringType kStringTypes[] = {
    {kOctetString, CERT_RDN_OCTET_STRING},       {0x12, CERT_RDN_NUMERIC_STRING},
    {kPrintableString, CERT_RDN_PRINTABLE_STRING}, {kT61String, CERT_RDN_TELETEX_STRING},
    {0x15, CERT_RDN_VIDEOTEX_STRING},            {kIa5String, CERT_RDN_IA5_STRING},
    {0x19, CERT_RDN_GRAPHIC_STRING},             {kVisibleString, CERT_RDN_VISIBLE_STRING},
    {0x1B, CERT_RDN_GENERAL_STRING},             {kUniversalString, CERT_RDN_UNIVERSAL_STRING},
    {kBmpString, CERT_RDN_BMP_STRING},           {kUtf8String, CERT_RDN_UTF8_STRING},
};

}  // namespace

DWORD RdnValueTypeOfTag(uint32_t tag) {
    for (const auto& s : kStringTypes)
        if (s.tag == tag) return s.type;
    return CERT_RDN_ENCODED_BLOB;
}

uint32_t TagOfRdnValueType(DWORD type) {
    for (const auto& s : kStringTypes)
        if (s.type == type) return s.tag;
    return 0;
}

}  // namespace der
