// The encoding of a message: its original bytes when nothing changed and they
// were DER, else a DER re-encoding around the elements it kept.
#include "msg/ContentRead.h"
#include "platform/message.h"

namespace platform::msg {

// The fields go out in the order SignedData requires: version, digest algorithms, content,
// certificates, CRLs, signers. Elements kept from parsing are copied as they are, and each signer
// goes out as its own kept encoding.
Bytes MessageState::EncodeSignedData() const {
    der::Writer w;
    w.Begin(der::kSequence);
    // AppendSigner clears versionElement when it raises the version to 3, so the number is written
    // here instead of the stale element.
    if (!versionElement.empty())
        w.Raw(versionElement);
    else
        w.Uint(version);
    w.Begin(der::kSet);
    for (const auto& a : digestAlgs) w.Raw(a);
    w.End();
    // The kept content element is reused whole only if it was DER; otherwise it is rebuilt from
    // the type and the content, the octets going into one OCTET STRING.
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
    // The flag writes the field even when the list is empty.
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

// This must stay in step with Encode: OutEncoded relies on it to hand out original without the
// copy Encode would make.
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

}  // namespace platform::msg
