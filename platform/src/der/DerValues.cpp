// DER integers and the string types of names, the small values of
// platform/dervalues.h.
#include "platform/dervalues.h"
#include "platform/wincrypt.h"

namespace der {

// ---------------------------------------------------------------------------
// Integers.

Error CheckInteger(const uint8_t* p, size_t n) {
    if (n == 0) return Error::Corrupt;
    // Nine equal leading bits make the first byte redundant. 00 7F is refused because 7F alone
    // says 127, while 00 80 passes: without the zero, 128 would read as -128.
    if (n > 1 && ((p[0] == 0x00 && !(p[1] & 0x80)) || (p[0] == 0xFF && (p[1] & 0x80))))
        return Error::Corrupt;  // not minimal
    return Error::None;
}

Error IntegerToInt32(const uint8_t* p, size_t n, int32_t& v) {
    if (Error e = CheckInteger(p, n); e != Error::None) return e;
    // The value is minimal by now, so five bytes or more cannot fit: 00 80 00 00 00, which is
    // 2^31, stops here.
    if (n > 4) return Error::TooLarge;
    // Starting from all ones carries the sign of a short negative up to 32 bits: FF 7F becomes
    // FFFFFF7F, which is -129.
    uint32_t u = (p[0] & 0x80) ? 0xFFFFFFFFu : 0u;
    for (size_t i = 0; i < n; ++i) u = (u << 8) | p[i];
    v = (int32_t)u;
    return Error::None;
}

// ---------------------------------------------------------------------------
// String types of names.

namespace {

struct StringType {
    uint32_t tag;
    DWORD type;
};

// Both look-ups scan this table and take the first match, so a tag or a type must not appear in
// two rows.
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
    // CERT_RDN_ENCODED_BLOB has no row either, so the fallback of RdnValueTypeOfTag does not map
    // back to a tag.
    return 0;
}

}  // namespace der
