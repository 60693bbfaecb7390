// Private to the codec's structure types: the small helpers every type's
// decoder and encoder share, and the decoders and encoders the table of types
// refers to (one pair per structure type).
#pragma once

#include "codec/CodecInternal.h"

namespace codec::types {

// Holds the groundwork that structure decoders and encoders share: opening the outermost element,
// copying contents into arena-backed blobs, and checking the pointers and arrays a caller
// supplies. A decoder takes DER bytes and an Arena, returns nothing, and leaves its structure in
// that arena; an encoder takes an untyped pointer to such a structure and adds DER to a Writer.
// Errors go through Fail, which the helpers rely on not to return. The fixed signatures let a
// table refer to each pair in the same way.
constexpr uint32_t kCtx0 = 0x80, kCtx1 = 0x81, kCtx2 = 0x82;        // [n] primitive
constexpr uint32_t kCons0 = 0xA0, kCons1 = 0xA1, kCons2 = 0xA2;     // [n] constructed

// The input as one element with the given tag; its contents.
inline Reader Top(const uint8_t* p, size_t n, uint32_t tag) {
    // Single reads the whole input as one element, so the tag is compared only after the outer
    // framing; a different tag ends in CRYPT_E_ASN1_BADTAG.
    Element e = Single(p, n);
    if (e.tag != tag) Fail(CRYPT_E_ASN1_BADTAG);
    return e.contents;
}

inline char* OidText(Arena& a, const Element& e) { return a.Text(OidToText(e.contents.data(), e.contents.size())); }

inline void CopyBlob(Arena& a, CRYPT_DATA_BLOB& b, const uint8_t* p, size_t n) {
    b.cbData = (DWORD)n;
    b.pbData = a.Copy(p, n);
}
inline void CopyContents(Arena& a, CRYPT_DATA_BLOB& b, const Reader& c) { CopyBlob(a, b, c.data(), c.size()); }
// The blob keeps tag and length along with the contents, so an encoder can later write it back as
// a ready-made element.
inline void CopyWhole(Arena& a, CRYPT_DATA_BLOB& b, const Element& e) { CopyBlob(a, b, e.whole, e.wholeSize); }

// INTEGER contents as a little-endian blob.
inline void CopyInteger(Arena& a, CRYPT_INTEGER_BLOB& b, const Reader& c) {
    // Check before copying: the reversal below turns DER's big-endian 01 00 into 00 01, least
    // significant byte first.
    CheckInteger(c);
    CopyBlob(a, b, c.data(), c.size());
    std::reverse(b.pbData, b.pbData + b.cbData);
}

template <typename T>
const T& Info(const void* p) {
    // Nothing here can verify that p really points to a T; only null is caught.
    if (!p) Fail(E_INVALIDARG);
    return *static_cast<const T*>(p);
}

template <typename T>
void CheckArray(DWORD count, const T* array) {
    // A null array is accepted with a count of zero, so an empty list needs no storage.
    if (count > 0 && !array) Fail(E_INVALIDARG);
}

// Shared between the structure types: RDNs and general names.
void DecodeRdn(Reader set, CERT_RDN& rdn, Arena& a);
void DecodeAltEntry(const Element& e, CERT_ALT_NAME_ENTRY& entry, Arena& a);
void EncodeAltEntry(Writer& w, const CERT_ALT_NAME_ENTRY& entry);
void DecodeAltNames(Reader c, CERT_ALT_NAME_INFO& info, Arena& a, bool nonEmpty);
// The tag is a parameter because the same list appears as a plain SEQUENCE or under an implicit
// context tag such as kCons1.
void EncodeAltNames(Writer& w, const CERT_ALT_NAME_INFO& info, uint32_t tag);

// One decoder (DER -> structure in the arena) and one encoder per type.
void DecodeName(const uint8_t* p, size_t n, Arena& a);
void EncodeName(const void* pv, Writer& w);
void DecodeNameValue(const uint8_t* p, size_t n, Arena& a);
void EncodeNameValue(const void* pv, Writer& w);
void DecodeAltName(const uint8_t* p, size_t n, Arena& a);
void EncodeAltName(const void* pv, Writer& w);
void DecodeKeyUsage(const uint8_t* p, size_t n, Arena& a);
void EncodeKeyUsage(const void* pv, Writer& w);
void DecodeBasicConstraints(const uint8_t* p, size_t n, Arena& a);
void EncodeBasicConstraints(const void* pv, Writer& w);
void DecodePolicies(const uint8_t* p, size_t n, Arena& a);
void EncodePolicies(const void* pv, Writer& w);
void DecodeDistPoints(const uint8_t* p, size_t n, Arena& a);
void EncodeDistPoints(const void* pv, Writer& w);
void DecodeAuthorityKeyId(const uint8_t* p, size_t n, Arena& a);
void EncodeAuthorityKeyId(const void* pv, Writer& w);
void DecodeInfoAccess(const uint8_t* p, size_t n, Arena& a);
void EncodeInfoAccess(const void* pv, Writer& w);
void DecodeEnhancedKeyUsage(const uint8_t* p, size_t n, Arena& a);
void EncodeEnhancedKeyUsage(const void* pv, Writer& w);
void DecodeSequenceOfAny(const uint8_t* p, size_t n, Arena& a);
void EncodeSequenceOfAny(const void* pv, Writer& w);
void DecodeContentInfo(const uint8_t* p, size_t n, Arena& a);
void EncodeContentInfo(const void* pv, Writer& w);
void DecodeOcspResponse(const uint8_t* p, size_t n, Arena& a);
void EncodeOcspResponse(const void* pv, Writer& w);
void DecodeOctetString(const uint8_t* p, size_t n, Arena& a);
void EncodeOctetString(const void* pv, Writer& w);
void DecodeMultiByteInteger(const uint8_t* p, size_t n, Arena& a);
void EncodeMultiByteInteger(const void* pv, Writer& w);
void DecodeEnumerated(const uint8_t* p, size_t n, Arena& a);
void EncodeEnumerated(const void* pv, Writer& w);
void DecodeInt(const uint8_t* p, size_t n, Arena& a);
void EncodeInt(const void* pv, Writer& w);
void DecodeUtcTime(const uint8_t* p, size_t n, Arena& a);
void EncodeUtcTime(const void* pv, Writer& w);
void DecodeChoiceOfTime(const uint8_t* p, size_t n, Arena& a);
void EncodeChoiceOfTime(const void* pv, Writer& w);
// Has no decoder of its own: the table pairs it with DecodeChoiceOfTime, so both time forms are
// read but one is written.
void EncodeGeneralizedTime(const void* pv, Writer& w);

}  // namespace codec::types
