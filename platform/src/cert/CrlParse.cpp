// Reading X.509 CRLs (strict DER) into CRL_INFO: the signed list, its
// fields, then the revoked certificates in two passes so that every array is
// allocated once.
#include "cert/CertParser.h"

namespace certstore {

using namespace parse;

namespace {

// CertificateList ::= SEQUENCE { tbsCertList, signatureAlgorithm,
// signatureValue }: notes where the three lie in the object's encoding and
// returns the contents of tbsCertList.
der::Reader ReadSignedList(Parser& ps, CrlObject* o) {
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
    return tbs;
}

// The fields of tbsCertList before the revoked certificates: the version,
// the signature algorithm, the issuer and the update times.
void ReadListFields(Parser& ps, der::Reader& tbs, CRL_INFO& ci) {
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
}

// What the first pass over the revoked certificates counts.
struct RevokedCounts {
    size_t entries = 0, serialBytes = 0, extensions = 0;
};

// The first pass: reads every entry's serial, date and list of extensions,
// and counts them.
RevokedCounts CountRevoked(Parser& ps, der::Reader scan) {
    RevokedCounts n;
    while (!scan.empty()) {
        der::Reader entry = ps.Expect(scan, der::kSequence);
        der::Reader serial = Parser::Integer(entry);
        n.serialBytes += serial.size();
        ++n.entries;
        FILETIME t;
        Parser::Time(entry, t);
        if (!entry.empty()) {
            der::Reader exts = ps.Expect(entry, der::kSequence);
            Parser::End(entry);
            while (!exts.empty()) {
                ps.Expect(exts, der::kSequence);
                ++n.extensions;
            }
        }
    }
    return n;
}

// The crlExtensions [0] that end tbsCertList: `list` gets the SEQUENCE OF
// Extension inside it; returns the number of extensions (0 when absent).
size_t ReadListExtensions(Parser& ps, der::Reader& tbs, der::Reader& list, bool& haveExts) {
    der::Reader crlExts;
    haveExts = false;
    if (!tbs.ReadOptional(der::ContextTag(0, true), crlExts, haveExts))
        throw ParseError{Why(tbs, der::ContextTag(0, true))};
    Parser::End(tbs);

    size_t nCrlExt = 0;
    if (haveExts) {
        list = ps.Expect(crlExts, der::kSequence);
        Parser::End(crlExts);
        der::Reader scan = list;
        while (!scan.empty()) {
            ps.Expect(scan, der::kSequence);
            ++nCrlExt;
        }
    }
    return nCrlExt;
}

// The second pass: every entry's serial (least significant byte first), date
// and extensions into the arrays the first pass sized.
void FillRevoked(Parser& ps, der::Reader revoked, CrlObject* o) {
    size_t i = 0;
    while (!revoked.empty()) {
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
}

// CertificateList into the object's CRL_INFO, its entries, serials and
// extensions.
void ReadCrl(Parser& ps, CrlObject* o) {
    CRL_INFO& ci = o->info;
    der::Reader tbs = ReadSignedList(ps, o);
    ReadListFields(ps, tbs, ci);

    bool present = false;
    der::Reader revoked;
    if (tbs.NextIs(der::kSequence)) {
        revoked = ps.Expect(tbs, der::kSequence);
        present = true;
    }
    RevokedCounts n;
    if (present) n = CountRevoked(ps, revoked);
    der::Reader crlExtList;
    bool haveExts = false;
    size_t nCrlExt = ReadListExtensions(ps, tbs, crlExtList, haveExts);
    o->entries.resize(n.entries);
    o->serials.reserve(n.serialBytes);
    o->extensions.reserve(nCrlExt + n.extensions);

    // The list's own extensions come first, then every entry's.
    if (haveExts) ps.Extensions(crlExtList, o->extensions);
    ci.cExtension = (DWORD)nCrlExt;
    ci.rgExtension = nCrlExt ? o->extensions.data() : nullptr;
    if (present) FillRevoked(ps, revoked, o);
    ci.cCRLEntry = (DWORD)n.entries;
    ci.rgCRLEntry = n.entries ? o->entries.data() : nullptr;
}

}  // namespace

CrlObject* ParseCrl(const uint8_t* data, size_t size) {
    CrlObject* o = ParseObject<CrlObject>(data, size, ReadCrl);
    if (!o) return nullptr;
    o->ctx.pbCrlEncoded = o->encoded.data();
    o->ctx.cbCrlEncoded = (DWORD)o->encoded.size();
    o->ctx.pCrlInfo = &o->info;
    return Registered(o);
}

}  // namespace certstore
