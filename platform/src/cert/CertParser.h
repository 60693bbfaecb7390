// The strict DER parser that the certificate and CRL parses share: every
// element read through a cursor bounded by its container, a malformed one
// failing the parse with its error number. Internal to the cert code.
#pragma once

#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "cert/CertObject.h"
#include "names/NameParse.h"
#include "platform/dervalues.h"

namespace certstore::parse {

// Fails the parse with an error number.
struct ParseError {
    DWORD code;
};

inline DWORD Number(der::Error e) { return (DWORD)der::ErrorNumber(e); }

// Why the next element of r could not be read as `tag`.
inline DWORD Why(const der::Reader& r, uint32_t tag) { return Number(der::ReadFailure(r, tag)); }

class Parser {
public:
    explicit Parser(std::deque<std::string>& strings) : strings_(strings) {}

    der::Reader Expect(der::Reader& r, uint32_t tag) {
        der::Reader c;
        if (!r.Read(tag, c)) throw ParseError{Why(r, tag)};
        return c;
    }

    der::Reader::Element ExpectElement(der::Reader& r, uint32_t tag) {
        der::Reader::Element e;
        if (!r.ReadElement(tag, e)) throw ParseError{Why(r, tag)};
        return e;
    }

    static void End(const der::Reader& r) {
        if (!r.empty()) throw ParseError{(DWORD)CRYPT_E_ASN1_CORRUPT};
    }

    LPSTR Oid(der::Reader& r) {
        der::Reader c = Expect(r, der::kOid);
        std::string key((const char*)c.data(), c.size());
        auto it = oids_.find(key);
        if (it != oids_.end()) return it->second;
        std::string text;
        if (der::Error e = der::OidToText(c.data(), c.size(), text); e != der::Error::None)
            throw ParseError{Number(e)};
        strings_.push_back(std::move(text));
        LPSTR p = strings_.back().data();
        oids_.emplace(std::move(key), p);
        return p;
    }

    // INTEGER contents, minimal two's complement.
    static der::Reader Integer(der::Reader& r) {
        der::Reader c;
        if (!r.Read(der::kInteger, c)) throw ParseError{Why(r, der::kInteger)};
        const uint8_t* p = c.data();
        if (c.size() == 0) throw ParseError{(DWORD)CRYPT_E_ASN1_CORRUPT};
        if (c.size() > 1 && ((p[0] == 0 && !(p[1] & 0x80)) || (p[0] == 0xFF && (p[1] & 0x80))))
            throw ParseError{(DWORD)CRYPT_E_ASN1_CORRUPT};
        return c;
    }

    void AlgorithmId(der::Reader& r, CRYPT_ALGORITHM_IDENTIFIER& alg) {
        der::Reader seq = Expect(r, der::kSequence);
        alg.pszObjId = Oid(seq);
        alg.Parameters = {0, nullptr};
        if (!seq.empty()) {
            der::Reader::Element e;
            if (!seq.Next(e)) throw ParseError{(DWORD)CRYPT_E_ASN1_CORRUPT};
            alg.Parameters.cbData = (DWORD)e.wholeSize;
            alg.Parameters.pbData = const_cast<BYTE*>(e.whole);
        }
        End(seq);
    }

    static void BitString(const der::Reader& c, CRYPT_BIT_BLOB& out) {
        const uint8_t* p = c.data();
        size_t n = c.size();
        if (n == 0 || p[0] > 7 || (n == 1 && p[0] != 0)) throw ParseError{(DWORD)CRYPT_E_ASN1_CORRUPT};
        // DER: the unused bits are zero.
        if (n > 1 && (p[n - 1] & ((1u << p[0]) - 1))) throw ParseError{(DWORD)CRYPT_E_ASN1_CORRUPT};
        out.cbData = (DWORD)(n - 1);
        out.pbData = n > 1 ? const_cast<BYTE*>(p + 1) : nullptr;
        out.cUnusedBits = p[0];
    }

    static void Name(der::Reader& r, CERT_NAME_BLOB& out) {
        der::Reader::Element e;
        if (!r.ReadElement(der::kSequence, e)) throw ParseError{Why(r, der::kSequence)};
        std::vector<Rdn> rdns;
        DWORD err = 0;
        if (!ParseName(e.whole, e.wholeSize, rdns, &err)) throw ParseError{err};
        out.cbData = (DWORD)e.wholeSize;
        out.pbData = const_cast<BYTE*>(e.whole);
    }

    static void Time(der::Reader& r, FILETIME& out) {
        if (der::Error e = der::ReadTime(r, out); e != der::Error::None) throw ParseError{Number(e)};
    }

    // Extensions ::= SEQUENCE OF Extension, appended to `out`. Returns the count.
    size_t Extensions(der::Reader& seq, std::vector<CERT_EXTENSION>& out) {
        size_t count = 0;
        while (!seq.empty()) {
            der::Reader ext = Expect(seq, der::kSequence);
            CERT_EXTENSION e{};
            e.pszObjId = Oid(ext);
            e.fCritical = FALSE;
            if (ext.NextIs(der::kBoolean)) {
                bool v = false;
                if (!ext.ReadBool(v)) throw ParseError{(DWORD)CRYPT_E_ASN1_CORRUPT};
                e.fCritical = v ? TRUE : FALSE;
            }
            der::Reader value = Expect(ext, der::kOctetString);
            e.Value.cbData = (DWORD)value.size();
            e.Value.pbData = const_cast<BYTE*>(value.data());
            End(ext);
            out.push_back(e);
            ++count;
        }
        return count;
    }

private:
    std::deque<std::string>& strings_;
    std::unordered_map<std::string, LPSTR> oids_;
};

// Serial contents reversed into `out` (least significant byte first).
inline void AppendReversed(const der::Reader& c, std::vector<uint8_t>& out) {
    const uint8_t* p = c.data();
    for (size_t i = c.size(); i > 0; --i) out.push_back(p[i - 1]);
}

// A new object holding a copy of `size` bytes at `data`: `read(parser,
// object)` fills its decoded structure, then its SHA-1 is taken and its
// context's encoding type set. Null with the last error set when the input
// is empty or malformed or memory runs out.
template <typename Object, typename Read>
Object* ParseObject(const uint8_t* data, size_t size, Read read) {
    if (!data || size == 0) {
        SetLastError((DWORD)CRYPT_E_ASN1_EOD);
        return nullptr;
    }
    auto* o = new Object();
    o->encoded.assign(data, data + size);
    try {
        Parser ps(o->strings);
        read(ps, o);
    } catch (const ParseError& e) {
        delete o;
        SetLastError(e.code);
        return nullptr;
    } catch (const std::bad_alloc&) {
        delete o;
        SetLastError((DWORD)E_OUTOFMEMORY);
        return nullptr;
    }
    Sha1(o->encoded.data(), o->encoded.size(), o->sha1);
    o->ctx.dwCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    o->ctx.hCertStore = nullptr;
    return o;
}

}  // namespace certstore::parse
