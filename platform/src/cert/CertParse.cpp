// Reading X.509 certificates (strict DER) into CERT_INFO.
#include "cert/CertParser.h"

namespace certstore {

using namespace parse;

namespace {

// Certificate ::= SEQUENCE { tbsCertificate, signatureAlgorithm,
// signatureValue } into the object's CERT_INFO, its serial and extensions.
void ReadCertificate(Parser& ps, CertObject* o) {
    // Each container gets its own cursor, and End checks that nothing is left over in it. Any
    // failed step throws ParseError, which ParseObject turns into null and a last error. The blobs
    // point into o->encoded, so that vector must not change afterwards.
    CERT_INFO& ci = o->info;
    der::Reader top(o->encoded.data(), o->encoded.size());
    der::Reader cert = ps.Expect(top, der::kSequence);
    Parser::End(top);
    der::Reader tbs = ps.Expect(cert, der::kSequence);
    // The outer algorithm and signature are read to check their form and are not stored in the
    // CERT_INFO.
    CRYPT_ALGORITHM_IDENTIFIER outerAlg{};
    ps.AlgorithmId(cert, outerAlg);
    CRYPT_BIT_BLOB sig{};
    Parser::BitString(ps.Expect(cert, der::kBitString), sig);
    Parser::End(cert);

    // An absent version field means version 1. The encoded number is one below the version's name,
    // so 2 stands for CERT_V3, the highest accepted.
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
    // The pointer is taken after all bytes are appended, since growth could move them. Contents 01
    // 02 are now stored as 02 01.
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
    // The unique identifiers are implicitly tagged: the context tag replaces the BIT STRING tag,
    // so the contents go straight to BitString. They need at least version 2.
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
        // Tag 3 is explicit, so it wraps a complete SEQUENCE, and nothing may follow that inside
        // the wrapper.
        der::Reader list = ps.Expect(exts, der::kSequence);
        Parser::End(exts);
        ps.Extensions(list, o->extensions);
    }
    Parser::End(tbs);
    // Set only once the list is complete, because adding an extension may move the array.
    ci.cExtension = (DWORD)o->extensions.size();
    ci.rgExtension = o->extensions.empty() ? nullptr : o->extensions.data();
}

}  // namespace

CertObject* ParseCertificate(const uint8_t* data, size_t size) {
    CertObject* o = ParseObject<CertObject>(data, size, ReadCertificate);
    if (!o) return nullptr;
    // The context is filled in before Registered makes the object reachable through the handle
    // table. Its pointers lead into the object itself, which cannot be copied.
    o->ctx.pbCertEncoded = o->encoded.data();
    o->ctx.cbCertEncoded = (DWORD)o->encoded.size();
    o->ctx.pCertInfo = &o->info;
    return Registered(o);
}

}  // namespace certstore
