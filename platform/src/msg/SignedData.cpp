#include "msg/SignedData.h"

#include <algorithm>

#include "platform/der.h"
#include "platform/dervalues.h"
#include "platform/message.h"

namespace platform::msg {

namespace {

const char* const kSignedDataOid = "1.2.840.113549.1.7.2";
const char* const kDataOid = "1.2.840.113549.1.7.1";
const char* const kEnvelopedDataOid = "1.2.840.113549.1.7.3";

bool ReadIdentifier(der::Reader& r, std::string& text, Bytes* element = nullptr) {
    der::Reader::Element e;
    if (!r.ReadElement(der::kOid, e)) return false;
    if (der::OidToText(e.contents.data(), e.contents.size(), text) != der::Error::None) return false;
    if (element) *element = e.bytes();
    return true;
}

// AlgorithmIdentifier ::= SEQUENCE { algorithm OID, parameters ANY OPTIONAL }
bool ReadAlgorithm(der::Reader& r, std::string& oid, Bytes& params, Bytes* element = nullptr) {
    der::Reader::Element e;
    if (!r.ReadElement(der::kSequence, e)) return false;
    der::Reader c = e.contents;
    if (!ReadIdentifier(c, oid)) return false;
    params.clear();
    if (!c.empty()) {
        der::Reader::Element p;
        if (!c.Next(p)) return false;
        params = p.bytes();
    }
    if (!c.empty()) return false;
    if (element) *element = e.bytes();
    return true;
}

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

// The elements of a SET OF (or [n] IMPLICIT SET OF), each as its bytes.
bool ReadElements(der::Reader c, std::vector<Bytes>& out) {
    out.clear();
    while (!c.empty()) {
        der::Reader::Element e;
        if (!c.Next(e)) return false;
        out.push_back(e.bytes());
    }
    return true;
}

bool ReadSmallUint(der::Reader& r, uint32_t& v, Bytes* element = nullptr) {
    der::Reader save = r;
    der::Reader::Element e;
    if (!r.ReadElement(der::kInteger, e)) return false;
    der::Reader again = save;
    uint64_t big = 0;
    if (!again.ReadUint64(big) || big > 0xFFFFFFFFu) {
        r = save;
        return false;
    }
    v = (uint32_t)big;
    if (element) *element = e.bytes();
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
    if (!ReadAlgorithm(r, s.digestOid, s.digestParams, &s.digestAlgElement)) return false;
    if (r.NextIs(0xA0)) {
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
    }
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

namespace {

// Holds the range p..p+n of the bytes that start at `base` (the bytes the
// message is decoded from) by its place, not as a copy.
void HoldRange(Held& h, const uint8_t* base, const uint8_t* p, size_t n) {
    h.own.clear();
    h.off = (size_t)(p - base);
    h.len = n;
    h.inOriginal = true;
}

// Decodes the SignedData from the contents of its SEQUENCE; `base` is the
// start of the bytes being decoded, which the message keeps.
bool ParseSignedData(der::Reader r, bool ber, const uint8_t* base, MessageState& m) {
    if (!ReadSmallUint(r, m.version, &m.versionElement)) return false;
    der::Reader algs;
    if (!r.Read(der::kSet, algs) || !ReadElements(algs, m.digestAlgs)) return false;
    for (const auto& a : m.digestAlgs) {
        der::Reader ar(a.data(), a.size(), ber);
        std::string oid;
        Bytes params;
        if (!ReadAlgorithm(ar, oid, params)) return false;
    }
    der::Reader::Element encap;
    if (!r.ReadElement(der::kSequence, encap)) return false;
    HoldRange(m.encapElement, base, encap.whole, encap.wholeSize);
    m.encapDer = !ber;
    der::Reader ec = encap.contents;
    if (!ReadIdentifier(ec, m.contentOid, &m.contentOidElement)) return false;
    m.hasContent = false;
    m.content = Held{};
    m.rawContentElement = Held{};
    if (!ec.empty()) {
        der::Reader inner;
        if (!ec.Read(0xA0, inner)) return false;
        uint32_t tag = 0;
        if (!inner.PeekTag(tag)) return false;
        if (tag == der::kOctetString || tag == (der::kOctetString | der::kConstructed)) {
            der::Reader::Element e;
            if (tag == der::kOctetString && inner.Next(e)) {
                HoldRange(m.content, base, e.contents.data(), e.contents.size());
            } else if (!inner.ReadString(der::kOctetString, m.content.own)) {
                return false;  // malformed, or segments where DER allows none
            }
            m.contentIsOctets = true;
        } else {
            // PKCS #7 allows any type here; what is digested is its value.
            der::Reader::Element e;
            if (!inner.Next(e)) return false;
            m.contentIsOctets = false;
            HoldRange(m.rawContentElement, base, e.whole, e.wholeSize);
            HoldRange(m.content, base, e.contents.data(), e.contents.size());
            if (e.indefinite) return false;
        }
        if (!inner.empty()) return false;
        m.hasContent = true;
    }
    if (!ec.empty()) return false;
    m.certsPresent = false;
    m.certs.clear();
    if (r.NextIs(0xA0)) {
        der::Reader c;
        if (!r.Read(0xA0, c) || !ReadElements(c, m.certs)) return false;
        m.certsPresent = true;
    }
    m.crlsPresent = false;
    m.crls.clear();
    if (r.NextIs(0xA1)) {
        der::Reader c;
        if (!r.Read(0xA1, c) || !ReadElements(c, m.crls)) return false;
        m.crlsPresent = true;
    }
    der::Reader sis;
    if (!r.Read(der::kSet, sis) || !r.empty()) return false;
    m.signers.clear();
    while (!sis.empty()) {
        der::Reader::Element e;
        if (!sis.Next(e)) return false;
        Signer s;
        if (!ParseSigner(e.whole, e.wholeSize, ber, s)) return false;
        m.signers.push_back(std::move(s));
    }
    return true;
}

// EnvelopedData: version, [0] originatorInfo OPTIONAL, recipientInfos SET,
// encryptedContentInfo, [1] unprotectedAttrs OPTIONAL. Every recipient is
// counted; a key-transport recipient keeps its identifier (issuer and serial
// number, or [0] subject key identifier) and its key-encryption algorithm.
bool ParseEnvelopedData(der::Reader ed, MessageState& m) {
    uint64_t version = 0;
    if (!ed.ReadUint64(version)) return false;
    der::Reader skip;
    bool present = false;
    if (!ed.ReadOptional(0xA0, skip, present)) return false;
    der::Reader set;
    if (!ed.Read(der::kSet, set)) return false;
    der::Reader::Element ri;
    while (!set.empty()) {
        if (!set.Next(ri)) return false;
        Recipient r;
        if (ri.tag == der::kSequence) {
            der::Reader ktri = ri.contents, sid, issuer;
            uint64_t v = 0;
            der::Reader::Element name, serial;
            if (!ktri.ReadUint64(v)) return false;
            if (ktri.NextIs(der::kSequence)) {
                if (!ktri.Read(der::kSequence, sid) || !sid.ReadElement(der::kSequence, name) ||
                    !sid.ReadElement(der::kInteger, serial) || !sid.empty())
                    return false;
                r.issuer = name.bytes();
                r.serial.assign(serial.contents.data(), serial.contents.data() + serial.contents.size());
            } else if (ktri.NextIs(0x80)) {
                if (!ktri.ReadString(0x80, r.keyId)) return false;
                r.byKeyId = true;
            } else {
                return false;
            }
            Bytes params;
            if (!ReadAlgorithm(ktri, r.keyEncryptionOid, params)) return false;
            Bytes encryptedKey;
            if (!ktri.ReadString(der::kOctetString, encryptedKey) || !ktri.empty()) return false;
            r.keyTransport = true;
        }
        m.recipients.push_back(std::move(r));
    }
    der::Reader eci;
    if (!ed.Read(der::kSequence, eci)) return false;
    if (!ReadIdentifier(eci, m.encryptedContentOid) ||
        !ReadAlgorithm(eci, m.contentEncryptionOid, m.contentEncryptionParams))
        return false;
    m.encryptedContentSize = 0;
    if (!eci.empty()) {
        der::Reader::Element ec;
        if (!eci.Next(ec) || !eci.empty() || (ec.tag != 0x80 && ec.tag != 0xA0)) return false;
        m.encryptedContentSize = ec.contents.size();
    }
    if (!ed.empty() && !ed.ReadOptional(0xA1, skip, present)) return false;
    return ed.empty();
}

bool ParseMessage(const HeapBytes& bytes, bool ber, DWORD requestedType, MessageState& m) {
    der::Reader top(bytes.data(), bytes.size(), ber);
    der::Reader::Element ci;
    if (!top.ReadElement(der::kSequence, ci) || !top.empty()) return false;
    der::Reader c = ci.contents;
    std::string oid;
    uint32_t tag = 0;
    if (c.PeekTag(tag) && tag == der::kOid) {
        if (!ReadIdentifier(c, oid)) return false;
        der::Reader content;
        if (oid == kSignedDataOid) {
            if (requestedType != 0 && requestedType != CMSG_SIGNED) return false;
            der::Reader sd;
            if (!c.Read(0xA0, content) || !c.empty() || !content.Read(der::kSequence, sd) || !content.empty())
                return false;
            m.type = CMSG_SIGNED;
            return ParseSignedData(sd, ber, bytes.data(), m);
        }
        if (oid == kEnvelopedDataOid) {
            if (requestedType != 0 && requestedType != CMSG_ENVELOPED) return false;
            der::Reader ed;
            if (!c.Read(0xA0, content) || !c.empty() || !content.Read(der::kSequence, ed) || !content.empty())
                return false;
            m.type = CMSG_ENVELOPED;
            return ParseEnvelopedData(ed, m);
        }
        if (oid == kDataOid) {
            if (requestedType != 0 && requestedType != CMSG_DATA) return false;
            m.type = CMSG_DATA;
            m.dataContent.clear();
            if (c.empty()) return true;
            if (!c.Read(0xA0, content) || !c.empty() || !content.ReadString(der::kOctetString, m.dataContent) ||
                !content.empty())
                return false;
            return true;
        }
        SetLastError((DWORD)CRYPT_E_INVALID_MSG_TYPE);
        return false;
    }
    // A bare SignedData, when the caller said that it is one.
    if (requestedType == CMSG_SIGNED) {
        m.type = CMSG_SIGNED;
        return ParseSignedData(ci.contents, ber, bytes.data(), m);
    }
    return false;
}

}  // namespace

bool Message::Decode(HeapBytes&& bytes) {
    MessageState fresh;
    bool der = ParseMessage(bytes, false, requestedType, fresh);
    if (!der) {
        fresh = MessageState{};
        SetLastError(0);
        if (!ParseMessage(bytes, true, requestedType, fresh)) {
            if (GetLastError() != (DWORD)CRYPT_E_INVALID_MSG_TYPE) SetLastError((DWORD)CRYPT_E_ASN1_BADTAG);
            return false;
        }
    }
    // The held elements are places in these bytes; moving the buffer keeps
    // its storage, so they stay valid.
    fresh.original = std::move(bytes);
    fresh.originalDer = der;
    fresh.modified = false;
    static_cast<MessageState&>(*this) = std::move(fresh);
    ForgetChecks();
    decoded = true;
    return true;
}

Bytes MessageState::EncodeSignedData() const {
    der::Writer w;
    w.Begin(der::kSequence);
    if (!versionElement.empty())
        w.Raw(versionElement);
    else
        w.Uint(version);
    w.Begin(der::kSet);
    for (const auto& a : digestAlgs) w.Raw(a);
    w.End();
    if (encapDer && !encapElement.empty()) {
        const ByteView encap = View(encapElement);
        w.Raw(encap.data(), encap.size());
    } else {
        w.Begin(der::kSequence);
        w.Raw(contentOidElement);
        if (hasContent) {
            w.Begin(0xA0);
            if (contentIsOctets) {
                const ByteView octets = View(content);
                w.Add(der::kOctetString, octets.data(), octets.size());
            } else {
                const ByteView raw = View(rawContentElement);
                w.Raw(raw.data(), raw.size());
            }
            w.End();
        }
        w.End();
    }
    if (certsPresent || !certs.empty()) {
        w.Begin(0xA0);
        for (const auto& c : certs) w.Raw(c);
        w.End();
    }
    if (crlsPresent || !crls.empty()) {
        w.Begin(0xA1);
        for (const auto& c : crls) w.Raw(c);
        w.End();
    }
    w.Begin(der::kSet);
    for (const auto& s : signers) w.Raw(s.encoded);
    w.End();
    w.End();
    return w.Take();
}

bool MessageState::EncodesAsOriginal() const {
    return type == CMSG_ENVELOPED || (!modified && originalDer);
}

Bytes MessageState::Encode() const {
    if (type == CMSG_ENVELOPED) return Bytes(original.begin(), original.end());
    if (type == CMSG_DATA) {
        if (!modified && originalDer) return Bytes(original.begin(), original.end());
        der::Writer w;
        Bytes oid;
        der::OidFromText(kDataOid, oid);
        w.Begin(der::kSequence);
        w.Add(der::kOid, oid);
        w.Begin(0xA0);
        w.Add(der::kOctetString, dataContent);
        w.End();
        w.End();
        return w.Take();
    }
    if (!modified && originalDer) return Bytes(original.begin(), original.end());
    Bytes oid;
    der::OidFromText(kSignedDataOid, oid);
    der::Writer w;
    w.Begin(der::kSequence);
    w.Add(der::kOid, oid);
    w.Begin(0xA0);
    w.Raw(EncodeSignedData());
    w.End();
    w.End();
    return w.Take();
}

// A message opened as detached is checked over the content its caller gives,
// even when it carries a content of its own: otherwise any content would
// pass for the one signed.
ByteView Message::SignedContent() const {
    if (openFlags & CMSG_DETACHED_FLAG) return detachedContent;
    return View(content);
}

}  // namespace platform::msg
