// Primitive values of the structure codec: the DER primitives of
// platform/dervalues.h with the codec's error numbers (thrown), and the
// codec's own integer blobs and bit strings.
#include "codec/CodecInternal.h"

namespace codec {

// ---------------------------------------------------------------------------
// Elements.

namespace {

// Why the element at the cursor could not be read: the input ends inside it
// (EOD), it is too long to hold (LARGE), or it is malformed (CORRUPT).
[[noreturn]] void FailElement(const Reader& r) {
    // Must run right after a failed read on the same reader, whose state explains the failure. If
    // no reason is recorded, Corrupt stands in, so Fail is never handed the number for None.
    der::Error e = der::ReadFailure(r);
    Fail(der::ErrorNumber(e == der::Error::None ? der::Error::Corrupt : e));
}

}  // namespace

// Turns the reader's false result into a throw, so callers can use the element without testing it.
Element NextElement(Reader& r) {
    Element e;
    if (!r.Next(e)) FailElement(r);
    return e;
}

// Tests for an optional field without moving the cursor. At the end of the input the answer is
// false rather than an error, which lets decoders treat a missing trailing field as absent.
bool NextTagIs(const Reader& r, uint32_t tag) { return !r.empty() && r.NextIs(tag); }

Element Expect(Reader& r, uint32_t tag) {
    Element e;
    if (der::Error err = der::ReadElement(r, tag, e); err != der::Error::None) Fail(der::ErrorNumber(err));
    return e;
}

// The whole buffer must be exactly one element, of whatever tag. Empty input is reported as ended
// early, not as malformed.
Element Single(const uint8_t* p, size_t n) {
    if (n == 0) Fail(CRYPT_E_ASN1_EOD);
    Reader r(p, n);
    Element e = NextElement(r);
    ExpectEnd(r);
    return e;
}

// The reader is taken by value, so the walk moves a copy and the caller's cursor stays on the
// first element. Decoders rely on this: they count, allocate the array, then read the same
// elements. A malformed element throws here, before the array is allocated.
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

std::string OidToText(const uint8_t* p, size_t n) {
    std::string out;
    if (der::Error e = der::OidToText(p, n, out); e != der::Error::None) Fail(der::ErrorNumber(e));
    return out;
}

// A null pointer and unparsable text end in the same error, so encoders need not test OID strings
// themselves.
std::vector<uint8_t> OidFromText(const char* text) {
    std::vector<uint8_t> out;
    if (!text || der::OidFromText(text, out) != der::Error::None) Fail(CRYPT_E_OID_FORMAT);
    return out;
}

// A tag other than OID gives implicit tagging: the contents stay the same and only the tag
// differs.
void WriteOid(Writer& w, const char* text, uint32_t tag) { w.Add(tag, OidFromText(text)); }

// ---------------------------------------------------------------------------
// Integers and bit strings.

void CheckInteger(const Reader& c) {
    if (der::Error e = der::CheckInteger(c.data(), c.size()); e != der::Error::None) Fail(der::ErrorNumber(e));
}

int32_t IntegerToInt32(const Reader& c) {
    int32_t v = 0;
    if (der::Error e = der::IntegerToInt32(c.data(), c.size(), v); e != der::Error::None)
        Fail(der::ErrorNumber(e));
    return v;
}

void CheckBitString(const Reader& c) {
    // The first content byte says how many low bits of the last byte are unused. With no data
    // bytes after it, that count must be 0.
    const uint8_t* p = c.data();
    size_t n = c.size();
    if (n == 0) Fail(CRYPT_E_ASN1_CORRUPT);
    uint8_t unused = p[0];
    if (unused > 7 || (n == 1 && unused != 0)) Fail(CRYPT_E_ASN1_CORRUPT);
    // With 3 unused bits the mask is (1 << 3) - 1 = 7, so a last byte of 0xA8 passes and 0xA9
    // fails.
    if (n > 1 && (p[n - 1] & ((1u << unused) - 1))) Fail(CRYPT_E_ASN1_CORRUPT);  // padding bits set
}

// The blob is little-endian two's complement, while DER wants big-endian in the fewest bytes. The
// bytes are reversed first and then stripped of redundant sign bytes.
void WriteIntegerBlob(Writer& w, const CRYPT_INTEGER_BLOB& b, uint32_t tag) {
    CheckBlob(b);
    if (b.cbData == 0) {
        // A DER integer needs at least one content byte, so an empty blob is written as the value
        // 0.
        uint8_t zero = 0;
        w.Add(tag, &zero, 1);
        return;
    }
    std::vector<uint8_t> be(b.pbData, b.pbData + b.cbData);
    std::reverse(be.begin(), be.end());
    size_t skip = 0;
    // A leading byte goes only if the next one still carries the same sign. 00 00 80 becomes 00 80
    // and stops there, because a bare 80 would read as -128. FF 85 becomes 85. The last byte
    // always stays.
    while (be.size() - skip > 1 && ((be[skip] == 0x00 && !(be[skip + 1] & 0x80)) ||
                                    (be[skip] == 0xFF && (be[skip + 1] & 0x80))))
        ++skip;
    w.Add(tag, be.data() + skip, be.size() - skip);
}

// Lays the value out as a little-endian blob and leaves the shortening to WriteIntegerBlob: 300 is
// 2C 01 00 00 and goes out as 01 2C, while -1 goes out as a single FF.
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
    // With 3 unused bits, 0xFF << 3 cut to a byte is 0xF8, so a last byte of 0xFF is written as
    // 0xF8. Stray padding bits are cleared here, whereas CheckBitString refuses them on input.
    if (b.cbData) v.back() &= (uint8_t)(0xFF << b.cUnusedBits);  // DER: padding bits are zero
    w.Add(tag, v);
}

// A null pointer is fine as long as the length is zero. Call this before reading through pbData.
void CheckBlob(const CRYPT_DATA_BLOB& b) {
    if (b.cbData > 0 && !b.pbData) Fail(E_INVALIDARG);
}

// Copies bytes that are already encoded, header included. They must first parse as one element
// filling all n bytes, because a short or overlong blob would shift everything written after it.
void WriteElement(Writer& w, const BYTE* p, DWORD n) {
    if (n == 0 || !p) Fail(CRYPT_E_BAD_ENCODE);
    Reader r(p, n);
    Element e;
    if (!r.Next(e) || !r.empty()) Fail(CRYPT_E_BAD_ENCODE);
    w.Raw(p, n);
}

// ---------------------------------------------------------------------------
// Times.

FILETIME ParseUtcTime(const Reader& c) {
    FILETIME ft{};
    if (der::Error e = der::ParseUtcTime(c.data(), c.size(), ft); e != der::Error::None)
        Fail(der::ErrorNumber(e));
    return ft;
}

FILETIME ParseGeneralizedTime(const Reader& c) {
    FILETIME ft{};
    if (der::Error e = der::ParseGeneralizedTime(c.data(), c.size(), ft); e != der::Error::None)
        Fail(der::ErrorNumber(e));
    return ft;
}

bool FitsUtcTime(const FILETIME& ft) { return der::FitsUtcTime(ft); }

std::string FormatUtcTime(const FILETIME& ft) {
    std::string out;
    // A time the formatter refuses is a fault in the caller's structure, hence an encoding error
    // rather than an ASN1 one.
    if (der::FormatUtcTime(ft, out) != der::Error::None) Fail(CRYPT_E_BAD_ENCODE);
    return out;
}

std::string FormatGeneralizedTime(const FILETIME& ft) {
    std::string out;
    if (der::FormatGeneralizedTime(ft, out) != der::Error::None) Fail(CRYPT_E_BAD_ENCODE);
    return out;
}

}  // namespace codec
