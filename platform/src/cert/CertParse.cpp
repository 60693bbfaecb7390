// Reading X.509 certificates and CRLs (strict DER) into CERT_INFO and
// CRL_INFO. Every element is read through a cursor bounded by its container.
#include <cstring>
#include <unordered_map>

#include "cert/CertObject.h"
#include "names/NameParse.h"
#include "platform/dervalues.h"

namespace certstore {

namespace {

// Fails the parse with an error number.
struct ParseError {
    DWORD code;
};

DWORD Number(der::Error e) { return (DWORD)der::ErrorNumber(e); }

// Why the next element of r could not be read as `tag`.
DWORD Why(const der::Reader& r, uint32_t tag) { return Number(der::ReadFailure(r, tag)); }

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
void AppendReversed(const der::Reader& c, std::vector<uint8_t>& out) {
    const uint8_t* p = c.data();
    for (size_t i = c.size(); i > 0; --i) out.push_back(p[i - 1]);
}

}  // namespace

CertObject* ParseCertificate(const uint8_t* data, size_t size) {
    if (!data || size == 0) {
        SetLastError((DWORD)CRYPT_E_ASN1_EOD);
        return nullptr;
    }
    auto* o = new CertObject();
    o->encoded.assign(data, data + size);
    try {
        Parser ps(o->strings);
        CERT_INFO& ci = o->info;
        der::Reader top(o->encoded.data(), o->encoded.size());
        der::Reader cert = ps.Expect(top, der::kSequence);
        Parser::End(top);
        der::Reader tbs = ps.Expect(cert, der::kSequence);
        CRYPT_ALGORITHM_IDENTIFIER outerAlg{};
        ps.AlgorithmId(cert, outerAlg);
        CRYPT_BIT_BLOB sig{};
        Parser::BitString(ps.Expect(cert, der::kBitString), sig);
        Parser::End(cert);

        ci.dwVersion = CERT_V1;
        bool present = false;
        der::Reader ver;
        if (!tbs.ReadOptional(der::ContextTag(0, true), ver, present))
            throw ParseError{Why(tbs, der::ContextTag(0, true))};
        if (present) {
            uint64_t v = 0;
            if (!ver.ReadUint64(v) || !ver.empty() || v > CERT_V3) throw ParseError{(DWORD)CRYPT_E_ASN1_CORRUPT};
            ci.dwVersion = (DWORD)v;
        }
        der::Reader serial = Parser::Integer(tbs);
        o->serial.reserve(serial.size());
        AppendReversed(serial, o->serial);
        ci.SerialNumber.cbData = (DWORD)o->serial.size();
        ci.SerialNumber.pbData = o->serial.data();
        ps.AlgorithmId(tbs, ci.SignatureAlgorithm);
        Parser::Name(tbs, ci.Issuer);
        der::Reader validity = ps.Expect(tbs, der::kSequence);
        Parser::Time(validity, ci.NotBefore);
        Parser::Time(validity, ci.NotAfter);
        Parser::End(validity);
        Parser::Name(tbs, ci.Subject);
        der::Reader spki = ps.Expect(tbs, der::kSequence);
        ps.AlgorithmId(spki, ci.SubjectPublicKeyInfo.Algorithm);
        Parser::BitString(ps.Expect(spki, der::kBitString), ci.SubjectPublicKeyInfo.PublicKey);
        Parser::End(spki);
        der::Reader uid;
        if (!tbs.ReadOptional(der::ContextTag(1, false), uid, present))
            throw ParseError{Why(tbs, der::ContextTag(1, false))};
        if (present) {
            if (ci.dwVersion < CERT_V2) throw ParseError{(DWORD)CRYPT_E_ASN1_CORRUPT};
            Parser::BitString(uid, ci.IssuerUniqueId);
        }
        if (!tbs.ReadOptional(der::ContextTag(2, false), uid, present))
            throw ParseError{Why(tbs, der::ContextTag(2, false))};
        if (present) {
            if (ci.dwVersion < CERT_V2) throw ParseError{(DWORD)CRYPT_E_ASN1_CORRUPT};
            Parser::BitString(uid, ci.SubjectUniqueId);
        }
        der::Reader exts;
        if (!tbs.ReadOptional(der::ContextTag(3, true), exts, present))
            throw ParseError{Why(tbs, der::ContextTag(3, true))};
        if (present) {
            if (ci.dwVersion < CERT_V3) throw ParseError{(DWORD)CRYPT_E_ASN1_CORRUPT};
            der::Reader list = ps.Expect(exts, der::kSequence);
            Parser::End(exts);
            ps.Extensions(list, o->extensions);
        }
        Parser::End(tbs);
        ci.cExtension = (DWORD)o->extensions.size();
        ci.rgExtension = o->extensions.empty() ? nullptr : o->extensions.data();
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
    o->ctx.pbCertEncoded = o->encoded.data();
    o->ctx.cbCertEncoded = (DWORD)o->encoded.size();
    o->ctx.pCertInfo = &o->info;
    o->ctx.hCertStore = nullptr;
    return Registered(o);
}

CrlObject* ParseCrl(const uint8_t* data, size_t size) {
    if (!data || size == 0) {
        SetLastError((DWORD)CRYPT_E_ASN1_EOD);
        return nullptr;
    }
    auto* o = new CrlObject();
    o->encoded.assign(data, data + size);
    try {
        Parser ps(o->strings);
        CRL_INFO& ci = o->info;
        der::Reader top(o->encoded.data(), o->encoded.size());
        der::Reader crl = ps.Expect(top, der::kSequence);
        Parser::End(top);
        const uint8_t* base = o->encoded.data();
        const uint8_t* tbsStart = crl.data();
        der::Reader tbs = ps.Expect(crl, der::kSequence);
        const uint8_t* algStart = crl.data();
        o->tbsOffset = (size_t)(tbsStart - base);
        o->tbsSize = (size_t)(algStart - tbsStart);
        CRYPT_ALGORITHM_IDENTIFIER outerAlg{};
        ps.AlgorithmId(crl, outerAlg);
        o->sigAlgOffset = (size_t)(algStart - base);
        o->sigAlgSize = (size_t)(crl.data() - algStart);
        CRYPT_BIT_BLOB sig{};
        Parser::BitString(ps.Expect(crl, der::kBitString), sig);
        Parser::End(crl);
        o->sigOffset = sig.pbData ? (size_t)(sig.pbData - base) : 0;
        o->sigSize = sig.cbData;
        o->sigUnusedBits = (uint8_t)sig.cUnusedBits;

        ci.dwVersion = 0;
        if (tbs.NextIs(der::kInteger)) {
            uint64_t v = 0;
            if (!tbs.ReadUint64(v) || v > 1) throw ParseError{(DWORD)CRYPT_E_ASN1_CORRUPT};
            ci.dwVersion = (DWORD)v;
        }
        ps.AlgorithmId(tbs, ci.SignatureAlgorithm);
        Parser::Name(tbs, ci.Issuer);
        Parser::Time(tbs, ci.ThisUpdate);
        ci.NextUpdate = {0, 0};
        uint32_t tag = 0;
        if (tbs.PeekTag(tag) && (tag == der::kUtcTime || tag == der::kGeneralizedTime)) Parser::Time(tbs, ci.NextUpdate);

        // The revoked certificates: a first pass counts entries, serial bytes
        // and entry extensions so that every array is allocated once.
        bool present = false;
        der::Reader revoked;
        if (tbs.NextIs(der::kSequence)) {
            revoked = ps.Expect(tbs, der::kSequence);
            present = true;
        }
        size_t nEntries = 0, nSerial = 0, nEntryExt = 0;
        if (present) {
            der::Reader scan = revoked;
            while (!scan.empty()) {
                der::Reader entry = ps.Expect(scan, der::kSequence);
                der::Reader serial = Parser::Integer(entry);
                nSerial += serial.size();
                ++nEntries;
                FILETIME t;
                Parser::Time(entry, t);
                if (!entry.empty()) {
                    der::Reader exts = ps.Expect(entry, der::kSequence);
                    Parser::End(entry);
                    while (!exts.empty()) {
                        ps.Expect(exts, der::kSequence);
                        ++nEntryExt;
                    }
                }
            }
        }
        der::Reader crlExts;
        bool haveExts = false;
        if (!tbs.ReadOptional(der::ContextTag(0, true), crlExts, haveExts))
            throw ParseError{Why(tbs, der::ContextTag(0, true))};
        Parser::End(tbs);

        size_t nCrlExt = 0;
        der::Reader crlExtList;
        if (haveExts) {
            crlExtList = ps.Expect(crlExts, der::kSequence);
            Parser::End(crlExts);
            der::Reader scan = crlExtList;
            while (!scan.empty()) {
                ps.Expect(scan, der::kSequence);
                ++nCrlExt;
            }
        }
        o->entries.resize(nEntries);
        o->serials.reserve(nSerial);
        o->extensions.reserve(nCrlExt + nEntryExt);

        if (haveExts) ps.Extensions(crlExtList, o->extensions);
        ci.cExtension = (DWORD)nCrlExt;
        ci.rgExtension = nCrlExt ? o->extensions.data() : nullptr;

        size_t i = 0;
        while (present && !revoked.empty()) {
            der::Reader entry = ps.Expect(revoked, der::kSequence);
            CRL_ENTRY& ce = o->entries[i++];
            der::Reader serial = Parser::Integer(entry);
            size_t at = o->serials.size();
            AppendReversed(serial, o->serials);
            ce.SerialNumber.cbData = (DWORD)serial.size();
            ce.SerialNumber.pbData = o->serials.data() + at;
            Parser::Time(entry, ce.RevocationDate);
            ce.cExtension = 0;
            ce.rgExtension = nullptr;
            if (!entry.empty()) {
                der::Reader exts = ps.Expect(entry, der::kSequence);
                size_t first = o->extensions.size();
                size_t k = ps.Extensions(exts, o->extensions);
                ce.cExtension = (DWORD)k;
                ce.rgExtension = k ? o->extensions.data() + first : nullptr;
            }
        }
        ci.cCRLEntry = (DWORD)nEntries;
        ci.rgCRLEntry = nEntries ? o->entries.data() : nullptr;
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
    o->ctx.pbCrlEncoded = o->encoded.data();
    o->ctx.cbCrlEncoded = (DWORD)o->encoded.size();
    o->ctx.pCrlInfo = &o->info;
    o->ctx.hCertStore = nullptr;
    return Registered(o);
}

}  // namespace certstore
