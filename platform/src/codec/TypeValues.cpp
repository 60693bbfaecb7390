// Structure types of single values: OCTET STRING, integers, enumerated, times.
#include "codec/TypeSupport.h"

namespace codec::types {

// ---------------------------------------------------------------------------
// Single values.

void DecodeOctetString(const uint8_t* p, size_t n, Arena& a) {
    auto* b = a.New<CRYPT_DATA_BLOB>();
    CopyContents(a, *b, Top(p, n, der::kOctetString));
}

void EncodeOctetString(const void* pv, Writer& w) {
    const auto& b = Info<CRYPT_DATA_BLOB>(pv);
    CheckBlob(b);
    w.Add(der::kOctetString, b.pbData, b.cbData);
}

void DecodeMultiByteInteger(const uint8_t* p, size_t n, Arena& a) {
    auto* b = a.New<CRYPT_INTEGER_BLOB>();
    CopyInteger(a, *b, Top(p, n, der::kInteger));
}

void EncodeMultiByteInteger(const void* pv, Writer& w) { WriteIntegerBlob(w, Info<CRYPT_INTEGER_BLOB>(pv)); }

void DecodeEnumerated(const uint8_t* p, size_t n, Arena& a) {
    auto* v = a.New<int>();
    *v = IntegerToInt32(Top(p, n, der::kEnumerated));
}

void EncodeEnumerated(const void* pv, Writer& w) { WriteInt32(w, Info<int>(pv), der::kEnumerated); }

void DecodeInt(const uint8_t* p, size_t n, Arena& a) {
    auto* v = a.New<int>();
    *v = IntegerToInt32(Top(p, n, der::kInteger));
}

void EncodeInt(const void* pv, Writer& w) { WriteInt32(w, Info<int>(pv), der::kInteger); }

void DecodeUtcTime(const uint8_t* p, size_t n, Arena& a) {
    auto* ft = a.New<FILETIME>();
    *ft = ParseUtcTime(Top(p, n, der::kUtcTime));
}

void EncodeUtcTime(const void* pv, Writer& w) { w.Add(der::kUtcTime, FormatUtcTime(Info<FILETIME>(pv))); }

void DecodeChoiceOfTime(const uint8_t* p, size_t n, Arena& a) {
    auto* ft = a.New<FILETIME>();
    Element e = Single(p, n);
    if (e.tag == der::kUtcTime)
        *ft = ParseUtcTime(e.contents);
    else if (e.tag == der::kGeneralizedTime)
        *ft = ParseGeneralizedTime(e.contents);
    else
        Fail(CRYPT_E_ASN1_BADTAG);
}

// RFC 5280: UTCTime for 1950 through 2049, GeneralizedTime otherwise. A time
// with a fraction of a second is written as GeneralizedTime with the fraction,
// as a UTCTime cannot hold it and the time would change.
void EncodeChoiceOfTime(const void* pv, Writer& w) {
    const FILETIME& ft = Info<FILETIME>(pv);
    uint64_t ticks = ((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
    if (FitsUtcTime(ft) && ticks % 10000000ull == 0)
        w.Add(der::kUtcTime, FormatUtcTime(ft));
    else
        w.Add(der::kGeneralizedTime, FormatGeneralizedTime(ft));
}

// The invalidity date is a GeneralizedTime (RFC 5280); either form is read.
void EncodeGeneralizedTime(const void* pv, Writer& w) {
    w.Add(der::kGeneralizedTime, FormatGeneralizedTime(Info<FILETIME>(pv)));
}

// ---------------------------------------------------------------------------

}  // namespace codec::types
