// DER element headers, and why an element could not be read, with the
// platform's error number of each kind (platform/dervalues.h).
#include "platform/dervalues.h"

namespace der {

// Parses the tag and length octets of an element and names the reason when one cannot be read.
// ReadHeader does not check that the contents fit in the input. ReadFailure looks again at an
// element a reader refused, without moving the reader, and tests the tag, then the header, then
// the length, so the first problem decides the error.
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
        // Only a constructed BER element may leave its length open, since its end is marked by an
        // element among its contents.
        if (!ber || !TagIsConstructed(h.tag)) return Error::Corrupt;
        h.indefinite = true;
    } else {
        size_t k = l0 & 0x7F;
        // Eight octets fill the 64-bit length, so the shifts below cannot overflow.
        if (k > 8) return Error::TooLarge;
        if (n - i < k) return Error::EndOfData;
        uint64_t len = 0;
        // 82 01 00 gives 256. DER refuses 81 7F, because 127 fits the short form.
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
    // A `tag` of 0 accepts any tag.
    if (tag != 0 && t != tag) return Error::BadTag;
    Header h;
    if (Error e = ReadHeader(p, n, r.ber(), h); e != Error::None) return e;
    // The header was read within n, so the subtraction cannot wrap, as adding the length to the
    // header size could.
    if (!h.indefinite && h.length > n - h.headerSize) return Error::EndOfData;
    // Tag, header and length all hold, so the fault lies deeper than this check looks.
    return Error::Corrupt;
}

}  // namespace der
