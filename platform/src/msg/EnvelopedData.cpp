// The decoding of an enveloped-data message: its recipients (a key-transport
// recipient with its identifier and key-encryption algorithm) and what its
// content was enciphered with; the content itself stays enciphered.
#include <utility>

#include "msg/ContentRead.h"

namespace platform::msg {

// The reader is a copy, so the caller's position does not move. On false, m may already hold the
// recipients and fields read up to that point.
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
        // Other kinds of recipient are stored with no details filled in, so that the count and the
        // indexes still follow the order of the SET.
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
                // The issuer keeps its tag and length, but the serial number keeps its contents
                // alone: 02 02 01 00 is stored as 01 00.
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
            // The encrypted key is read to check the structure and then dropped.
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
        // For the constructed form (0xA0) this counts the inner headers too: two 16-byte OCTET
        // STRINGs inside give 36, not 32.
        m.encryptedContentSize = ec.contents.size();
    }
    // Anything left after the optional attributes makes the message invalid.
    if (!ed.empty() && !ed.ReadOptional(0xA1, skip, present)) return false;
    return ed.empty();
}

}  // namespace platform::msg
