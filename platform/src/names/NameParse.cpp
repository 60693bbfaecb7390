#include "names/NameParse.h"

#include "platform/certstore.h"
#include "platform/der.h"
#include "platform/dervalues.h"

namespace certstore {

namespace {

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
        out.push_back(std::move(rdn));
    }
    return true;
}

static void PutUtf8(std::string& s, uint32_t c) {
    // A NUL inside a value would cut the text short: it becomes U+FFFD too.
    if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
        s += (char)c;
    } else if (c < 0x800) {
        s += (char)(0xC0 | (c >> 6));
        s += (char)(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += (char)(0xE0 | (c >> 12));
        s += (char)(0x80 | ((c >> 6) & 0x3F));
        s += (char)(0x80 | (c & 0x3F));
    } else {
        s += (char)(0xF0 | (c >> 18));
        s += (char)(0x80 | ((c >> 12) & 0x3F));
        s += (char)(0x80 | ((c >> 6) & 0x3F));
        s += (char)(0x80 | (c & 0x3F));
    }
}

// Copies valid UTF-8 and replaces every invalid sequence by U+FFFD.
static std::string CleanUtf8(const uint8_t* p, size_t n) {
    std::string s;
    s.reserve(n);
    size_t i = 0;
    while (i < n) {
        uint8_t b = p[i];
        if (b < 0x80) {
            if (b == 0) PutUtf8(s, 0xFFFD);
            else s += (char)b;
            ++i;
            continue;
        }
        size_t len = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
        if (b >= 0xF5) len = 0;
        uint32_t c = len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        bool ok = len != 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) ok = false;
            else c = (c << 6) | (p[i + k] & 0x3F);
        }
        if (ok && ((len == 3 && c < 0x800) || (len == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
                   (c >= 0xD800 && c <= 0xDFFF)))
            ok = false;
        if (!ok) {
            PutUtf8(s, 0xFFFD);
            ++i;
            continue;
        }
        s.append((const char*)p + i, len);
        i += len;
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
            for (size_t i = 0; i + 1 < n; i += 2) {
                uint32_t c = (uint32_t)(p[i] << 8 | p[i + 1]);
                if (c >= 0xD800 && c <= 0xDBFF && i + 3 < n) {
                    uint32_t lo = (uint32_t)(p[i + 2] << 8 | p[i + 3]);
                    if (lo >= 0xDC00 && lo <= 0xDFFF) {
                        c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
                        i += 2;
                    }
                }
                PutUtf8(s, c);
            }
            return s;
        }
        case CERT_RDN_UNIVERSAL_STRING:
            for (size_t i = 0; i + 3 < n; i += 4)
                PutUtf8(s, (uint32_t)p[i] << 24 | (uint32_t)p[i + 1] << 16 | (uint32_t)p[i + 2] << 8 | p[i + 3]);
            return s;
        case CERT_RDN_ENCODED_BLOB:
        case CERT_RDN_OCTET_STRING: {
            static const char* kHex = "0123456789ABCDEF";
            for (size_t i = 0; i < n; ++i) {
                s += kHex[p[i] >> 4];
                s += kHex[p[i] & 15];
            }
            return s;
        }
        default:
            // 8-bit strings: ASCII as it is, other bytes read as Latin-1
            // (T61String as the common single-byte reading).
            for (size_t i = 0; i < n; ++i) PutUtf8(s, p[i]);
            return s;
    }
}

}  // namespace certstore
