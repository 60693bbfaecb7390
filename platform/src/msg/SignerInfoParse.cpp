// The decoding of one SignerInfo: its identifier (issuer and serial number,
// or subject key identifier), its algorithms, its signed attributes with the
// DER SET that the signature covers, the signature and the unsigned
// attributes.
#include <vector>

#include "msg/ContentRead.h"

namespace platform::msg {

namespace {

// SET OF Attribute, from the contents of the [0] or [1] element.
bool ReadAttributes(der::Reader c, std::vector<Attribute>& out) {
    out.clear();
    while (!c.empty()) {
        der::Reader a;
        if (!c.Read(der::kSequence, a)) return false;
        Attribute attr;
        if (!ReadIdentifier(a, attr.oid)) return false;
        der::Reader vals;
        if (!a.Read(der::kSet, vals) || !a.empty()) return false;
        while (!vals.empty()) {
            der::Reader::Element v;
            if (!vals.Next(v)) return false;
            attr.values.push_back(v.bytes());
        }
        out.push_back(std::move(attr));
    }
    return true;
}

// SignerIdentifier: issuerAndSerialNumber, or [0] subjectKeyIdentifier.
bool ReadSignerIdentifier(der::Reader& r, Signer& s) {
    uint32_t tag = 0;
    if (!r.PeekTag(tag)) return false;
    if (tag == der::kSequence) {
        der::Reader ias;
        if (!r.Read(der::kSequence, ias)) return false;
        der::Reader::Element name, serial;
        if (!ias.ReadElement(der::kSequence, name) || !ias.ReadElement(der::kInteger, serial) || !ias.empty())
            return false;
        if (serial.contents.empty()) return false;
        s.issuer = name.bytes();
        s.serial = serial.contents.Rest();
    } else if (tag == 0x80 || tag == 0xA0) {
        // [0] IMPLICIT SubjectKeyIdentifier (an OCTET STRING, constructed in BER).
        der::Reader::Element e;
        if (!r.Next(e)) return false;
        if (tag == 0x80) {
            s.keyId = e.contents.Rest();
        } else {
            // The constructed form: join its OCTET STRING segments.
            der::Reader c = e.contents;
            while (!c.empty()) {
                Bytes part;
                if (!c.ReadString(der::kOctetString, part)) return false;
                s.keyId.insert(s.keyId.end(), part.begin(), part.end());
            }
        }
        s.byKeyId = true;
    } else {
        return false;
    }
    return true;
}

// [0] IMPLICIT SET OF Attribute, kept also as the DER SET that is signed.
bool ReadSignedAttributes(der::Reader& r, Signer& s) {
    der::Reader::Element sa;
    if (!r.Next(sa)) return false;
    if (!ReadAttributes(sa.contents, s.signedAttrs)) return false;
    s.hasSignedAttrs = true;
    if (!sa.indefinite) {
        s.signedAttrsDer = sa.bytes();
        s.signedAttrsDer[0] = der::kSet;
    } else {
        // What is signed is the DER form: a definite-length SET.
        der::Writer w;
        w.Begin(der::kSet);
        w.Raw(sa.contents.data(), sa.contents.size());
        w.End();
        s.signedAttrsDer = w.Take();
    }
    return true;
}

}  // namespace

bool ParseSigner(const uint8_t* p, size_t n, bool ber, Signer& s) {
    der::Reader outer(p, n, ber);
    der::Reader::Element whole;
    if (!outer.ReadElement(der::kSequence, whole) || !outer.empty()) return false;
    s = Signer{};
    s.encoded.assign(p, p + n);
    der::Reader r = whole.contents;
    if (!ReadSmallUint(r, s.version)) return false;
    if (!ReadSignerIdentifier(r, s)) return false;
    if (!ReadAlgorithm(r, s.digestOid, s.digestParams, &s.digestAlgElement)) return false;
    if (r.NextIs(0xA0) && !ReadSignedAttributes(r, s)) return false;
    if (!ReadAlgorithm(r, s.sigOid, s.sigParams)) return false;
    if (!r.ReadString(der::kOctetString, s.signature)) return false;
    if (r.NextIs(0xA1)) {
        der::Reader ua;
        if (!r.Read(0xA1, ua)) return false;
        if (!ReadAttributes(ua, s.unsignedAttrs)) return false;
        s.hasUnsignedAttrs = true;
    }
    return r.empty();
}

}  // namespace platform::msg
