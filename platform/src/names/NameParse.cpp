/*
 * Decodes a DER-encoded name into a list of RDNs, each a list of attributes, and turns a single
 * attribute value into UTF-8. ParseName walks the nested SEQUENCE, SET and SEQUENCE levels with
 * one reader per level. It copies the OID as text, while value and element point into the caller's
 * bytes, so those bytes must outlive the result. ValueToUtf8 can later take such a value and
 * chooses the decoding from the value type alone.
 */
#include "names/NameParse.h"

#include "core/Utf16.h"
#include "platform/der.h"
#include "platform/dervalues.h"
#include "platform/strings.h"
#include "platform/wincrypt.h"

namespace certstore {

namespace {

// Takes the reader and the tag of the Read that has just failed, because the reason is worked out
// from both.
DWORD Why(const der::Reader& r, uint32_t tag) { return (DWORD)der::ErrorNumber(der::ReadFailure(r, tag)); }

}  // namespace

bool ParseName(const uint8_t* p, size_t n, std::vector<Rdn>& out, DWORD* error) {
    out.clear();
    DWORD dummy = 0;
    DWORD& err = error ? *error : dummy;
    der::Reader top(p, n);
    der::Reader seq;
    if (!top.Read(der::kSequence, seq)) {
        err = Why(top, der::kSequence);
        return false;
    }
    // The name has to fill the input: a single byte after the outer SEQUENCE makes it corrupt.
    if (!top.empty()) {
        err = (DWORD)CRYPT_E_ASN1_CORRUPT;
        return false;
    }
    while (!seq.empty()) {
        der::Reader set;
        if (!seq.Read(der::kSet, set)) {
            err = Why(seq, der::kSet);
            return false;
        }
        // An RDN needs at least one attribute, so every Rdn in the result is non-empty. An empty
        // outer SEQUENCE is accepted and gives an empty list.
        if (set.empty()) {
            err = (DWORD)CRYPT_E_ASN1_CORRUPT;
            return false;
        }
        Rdn rdn;
        while (!set.empty()) {
            der::Reader atv;
            if (!set.Read(der::kSequence, atv)) {
                err = Why(set, der::kSequence);
                return false;
            }
            NameAttr a;
            der::Reader oid;
            if (!atv.Read(der::kOid, oid)) {
                err = Why(atv, der::kOid);
                return false;
            }
            if (der::Error e = der::OidToText(oid.data(), oid.size(), a.oid); e != der::Error::None) {
                err = (DWORD)der::ErrorNumber(e);
                return false;
            }
            der::Reader::Element v;
            // Exactly one value must follow the OID. On failure the error is EOD when no bytes are
            // left and CORRUPT when some remain.
            if (!atv.Next(v) || !atv.empty()) {
                err = atv.empty() ? (DWORD)CRYPT_E_ASN1_EOD : (DWORD)CRYPT_E_ASN1_CORRUPT;
                return false;
            }
            a.valueType = der::RdnValueTypeOfTag(v.tag);
            a.element = v.whole;
            a.elementSize = v.wholeSize;
            if (a.valueType == CERT_RDN_ENCODED_BLOB) {
                a.value = v.whole;
                a.valueSize = v.wholeSize;
            } else {
                a.value = v.contents.data();
                a.valueSize = v.contents.size();
            }
            rdn.push_back(std::move(a));
        }
        // Finished RDNs stay in out even if a later one fails to parse.
        out.push_back(std::move(rdn));
    }
    return true;
}

// Copies valid UTF-8 and replaces every invalid sequence (and NUL) by U+FFFD.
static std::string CleanUtf8(const uint8_t* p, size_t n) {
    std::string s;
    s.reserve(n);
    for (size_t i = 0; i < n;) {
        uint32_t c;
        i += platform::DecodeUtf8(p + i, n - i, c);
        platform::AppendUtf8(s, c);
    }
    return s;
}

std::string ValueToUtf8(DWORD valueType, const uint8_t* p, size_t n) {
    std::string s;
    if (!p || n == 0) return s;
    switch (valueType) {
        case CERT_RDN_UTF8_STRING:
            return CleanUtf8(p, n);
        case CERT_RDN_BMP_STRING: {
            std::u16string units;
            units.reserve(n / 2);
            // The units are big-endian: 00 E9 becomes U+00E9, written as C3 A9. An odd last byte
            // is ignored.
            for (size_t i = 0; i + 1 < n; i += 2) units += (char16_t)(p[i] << 8 | p[i + 1]);
            platform::Utf16ToUtf8(units, s, false);
            return s;
        }
        case CERT_RDN_UNIVERSAL_STRING:
            for (size_t i = 0; i + 3 < n; i += 4)
                platform::AppendUtf8(s, (uint32_t)p[i] << 24 | (uint32_t)p[i + 1] << 16 | (uint32_t)p[i + 2] << 8 | p[i + 3]);
            return s;
        case CERT_RDN_ENCODED_BLOB:
        case CERT_RDN_OCTET_STRING: {
            s += platform::HexUpper(p, n);
            return s;
        }
        default:
            // 8-bit strings: ASCII as it is, other bytes read as Latin-1
            // (T61String as the common single-byte reading).
            for (size_t i = 0; i < n; ++i) platform::AppendUtf8(s, p[i]);
            return s;
    }
}

}  // namespace certstore
