// DER object identifiers: contents to dotted text and back, arcs of any
// width (platform/dervalues.h).
#include "platform/dervalues.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace der {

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

// Writes v in decimal at w, after a dot when `dot`; answers the end.
char* PutDecimal(char* w, uint64_t v, bool dot) {
    char buf[24];
    size_t k = 0;
    do {
        buf[k++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    if (dot) *w++ = '.';
    while (k) *w++ = buf[--k];
    return w;
}

}  // namespace

Error OidToText(const uint8_t* p, size_t n, std::string& out) {
    out.clear();
    if (n == 0 || !p) return Error::Corrupt;
    if (n > kMaxOidContents) return Error::TooLarge;
    if (p[n - 1] & 0x80) return Error::Corrupt;  // the last subidentifier continues
    // The text is written into a buffer and taken at once: an arc of g
    // octets is at most 3g digits and its dot (the first two arcs of the
    // first octet "2.47"), so four characters an octet always suffice. The
    // identifiers of names and extensions fit the one on the stack.
    char local[256];
    std::unique_ptr<char[]> large;
    char* begin = local;
    if (n * 4 + 8 > sizeof local) {
        large.reset(new char[n * 4 + 8]);
        begin = large.get();
    }
    char* w = begin;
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
                w = PutDecimal(w, a, false);
                w = PutDecimal(w, v - 40 * a, true);
            } else {
                w = PutDecimal(w, v, true);
            }
        } else {
            Big v;
            for (size_t k = start; k < i; ++k) v.MulAdd(128, p[k] & 0x7F);
            std::string digits = first ? "2." : ".";
            if (first) v.Sub(80);  // wider than 64 bits: always arc 2
            v.AppendDecimal(digits);
            std::memcpy(w, digits.data(), digits.size());
            w += digits.size();
        }
        first = false;
    }
    out.assign(begin, (size_t)(w - begin));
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

}  // namespace der
