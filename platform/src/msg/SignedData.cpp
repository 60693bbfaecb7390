// The decoding of a message (ContentInfo, or a bare SignedData): the signed
// data's fields held by their place in the message's bytes, its content,
// certificates, CRLs and signers; and the content its signers' digests cover.
#include "msg/SignedData.h"

#include <algorithm>

#include "msg/ContentRead.h"
#include "platform/der.h"
#include "platform/message.h"

namespace platform::msg {

namespace {

const char* const kEnvelopedDataOid = "1.2.840.113549.1.7.3";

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

// Holds the range p..p+n of the bytes that start at `base` (the bytes the
// message is decoded from) by its place, not as a copy.
void HoldRange(Held& h, const uint8_t* base, const uint8_t* p, size_t n) {
    h.own.clear();
    h.off = (size_t)(p - base);
    h.len = n;
    h.inOriginal = true;
}

// EncapsulatedContentInfo ::= SEQUENCE { eContentType OID,
//   eContent [0] EXPLICIT ANY OPTIONAL }, held by its place in `base`.
bool ReadEncapsulatedContent(der::Reader& r, bool ber, const uint8_t* base, MessageState& m) {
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
    return true;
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
    if (!ReadEncapsulatedContent(r, ber, base, m)) return false;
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

// A message opened as detached is checked over the content its caller gives,
// even when it carries a content of its own: otherwise any content would
// pass for the one signed.
ByteView Message::SignedContent() const {
    if (openFlags & CMSG_DETACHED_FLAG) return detachedContent;
    return View(content);
}

}  // namespace platform::msg
