/*
 * Finds and changes places in a DER SignedData file, and makes such files with the openssl command
 * line. The lookups start from SignedDataParts, whose readers point into the caller's buffer, so
 * an offset is a pointer minus file.data() and holds only while that buffer keeps its layout.
 * ApplyChange alters one byte in place, which leaves the DER lengths valid, while
 * AddWorkflowAttribute makes the file longer and so encodes the enclosing elements again.
 * SignAndCoSign supplies files with two signers, and ReceiptVerdicts takes the outcomes out of a
 * receipt.
 */
#include "SignedFileEdits.h"

#include "platform/der.h"
#include "testsupport.h"

#include <initializer_list>

namespace testsupport {

namespace {

using Bytes = std::vector<uint8_t>;

// The SignedData's elements in order.
bool SignedDataParts(const Bytes& file, der::Reader::Element* contentType, std::vector<der::Reader::Element>* parts) {
    der::Reader top(file.data(), file.size()), ci, exp, sd;
    if (!top.Read(der::kSequence, ci) || !ci.Next(*contentType) || !ci.Read(der::ContextTag(0, true), exp) ||
        !exp.Read(der::kSequence, sd))
        return false;
    while (!sd.empty()) {
        der::Reader::Element e;
        if (!sd.Next(e)) return false;
        parts->push_back(e);
    }
    // Version, digest algorithms, content info and signerInfos are mandatory; certificates and
    // CRLs may stand before the last one. The signers are therefore taken from the back, not from
    // a fixed index. Elements are appended, so callers pass an empty `parts`.
    return parts->size() >= 4 && parts->back().tag == der::kSet;
}

bool SignerAt(const Bytes& file, size_t index, der::Reader* signer) {
    der::Reader::Element type;
    std::vector<der::Reader::Element> parts;
    if (!SignedDataParts(file, &type, &parts)) return false;
    der::Reader set = parts.back().contents;
    for (size_t i = 0;; ++i) {
        // Read fails once the SET runs out, which is how an index past the last signer ends the
        // loop.
        if (!set.Read(der::kSequence, *signer)) return false;
        if (i == index) return true;
    }
}

Bytes Tlv(uint8_t tag, const Bytes& content) {
    Bytes out{tag};
    const size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else {
        // Long form: an octet with the high bit and the number of length octets, then the length
        // big-endian. For n = 300 the loop inserts 2C, then 01 before it, giving 82 01 2C.
        Bytes len;
        for (size_t v = n; v; v >>= 8) len.insert(len.begin(), static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(0x80 | len.size()));
        out.insert(out.end(), len.begin(), len.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Contents octets only, without tag and length, to match what Rest() gives for an OID already
// entered.
const Bytes kSigningTimeOid{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x05};

}  // namespace

bool FindSignerPlaces(const Bytes& file, size_t index, SignerPlaces* out) {
    *out = {};
    der::Reader si;
    if (!SignerAt(file, index, &si)) return false;
    der::Reader::Element e;
    while (si.Next(e)) {
        if (e.tag == der::ContextTag(0, true)) {  // signedAttrs
            der::Reader attrs = e.contents, attr;
            while (attrs.Read(der::kSequence, attr)) {
                der::Reader oid, values, time;
                if (!attr.Read(der::kOid, oid) || oid.Rest() != kSigningTimeOid) continue;
                if (attr.Read(der::kSet, values) && values.Read(der::kUtcTime, time))
                    out->signingTime = static_cast<size_t>(time.data() - file.data());
            }
        } else if (e.tag == der::kOctetString) {
            out->signature = static_cast<size_t>(e.contents.data() - file.data());
        }
    }
    // Only the signature decides success. signingTime stays 0 when the attribute is absent or not
    // a UTCTime, so a caller that needs it checks it as well. No real place has offset 0, where
    // the outer SEQUENCE tag stands.
    return out->signature != 0;
}

Bytes SignerSerial(const Bytes& file, size_t index) {
    der::Reader si, sid, issuer, number;
    uint64_t version = 0;
    // The signer must be named by issuer and serial number; one named by key identifier has no
    // SEQUENCE here and gives the empty result.
    if (!SignerAt(file, index, &si) || !si.ReadUint64(version) || !si.Read(der::kSequence, sid) ||
        !sid.Read(der::kSequence, issuer) || !sid.Read(der::kInteger, number))
        return {};
    // DER puts 00 before a number whose top bit is set, so 00 9A 01 becomes 9A 01. The last octet
    // is kept even when zero, so a zero serial differs from "not found".
    Bytes serial = number.Rest();
    while (serial.size() > 1 && serial[0] == 0) serial.erase(serial.begin());
    return serial;
}

size_t ContentOffset(const Bytes& file) {
    der::Reader::Element type;
    std::vector<der::Reader::Element> parts;
    if (!SignedDataParts(file, &type, &parts)) return 0;
    // version, digestAlgorithms, encapContentInfo ...
    der::Reader encap = parts[2].contents, oid, explicit0, content;
    // Attached but empty content also gives 0, as there is no byte to point at.
    if (!encap.Read(der::kOid, oid) || !encap.Read(der::ContextTag(0, true), explicit0) ||
        !explicit0.Read(der::kOctetString, content) || content.empty())
        return 0;
    return static_cast<size_t>(content.data() - file.data());
}

// Builds from the inside out, since each enclosing length depends on what it holds. The existing
// signatures stay valid because unsigned attributes are not covered by them.
bool AddWorkflowAttribute(const Bytes& file, const std::string& text, Bytes* out) {
    der::Reader::Element type;
    std::vector<der::Reader::Element> parts;
    if (!SignedDataParts(file, &type, &parts)) return false;
    der::Reader signers = parts.back().contents;
    der::Reader::Element first;
    if (!signers.Next(first)) return false;
    const Bytes firstContent = first.contents.Rest();
    const Bytes dataOid{0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
    // For the text "ab" the octet string is 04 02 61 62, the [0] around it takes 6 bytes, and with
    // the 11 bytes of dataOid the SEQUENCE starts 30 11.
    const Bytes value = Tlv(0x30, Cat({dataOid, Tlv(0xA0, Tlv(0x04, Bytes(text.begin(), text.end())))}));
    const Bytes workflowOid{0x06, 0x09, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x81, 0x99, 0x79, 0x01};
    const Bytes attribute = Tlv(0x30, Cat({workflowOid, Tlv(0x31, value)}));
    const Bytes signer = Tlv(0x30, Cat({firstContent, Tlv(0xA1, attribute)}));
    Bytes sdContent;
    // Stops before the last part, the old signerInfos, which newSet replaces.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        const Bytes w = parts[i].bytes();
        sdContent.insert(sdContent.end(), w.begin(), w.end());
    }
    // Next() has moved `signers` past the first one, so Rest() is the others. The changed signer
    // goes back in front, and SET positions keep their meaning.
    const Bytes newSet = Tlv(0x31, Cat({signer, signers.Rest()}));
    *out = Tlv(0x30, Cat({type.bytes(), Tlv(0xA0, Tlv(0x30, Cat({sdContent, newSet})))}));
    return true;
}

Bytes SignAndCoSign(const std::string& folder, const std::string& document, const std::vector<std::string>& signers,
                    bool detached, std::string* log) {
    static int files = 0;
    // A number per call keeps the files of earlier calls in the same folder from being
    // overwritten.
    const std::string tag = std::to_string(++files);
    const std::string first = folder + "/first" + tag + ".p7", second = folder + "/second" + tag + ".p7";
    const std::string doc = Quote(document);
    if (signers.size() != 2) return {};
    // -binary keeps openssl from translating line ends, so the digest covers the document's exact
    // bytes.
    if (Run("openssl cms -sign -binary -md sha256 " + std::string(detached ? "" : "-nodetach ") + "-in " + doc +
                " -signer " + Quote(signers[0] + ".pem") + " -inkey " + Quote(signers[0] + ".key") + " -certfile " +
                Quote(Pki("ca.pem")) + " -outform DER -out " + Quote(first),
            log) != 0)
        return {};
    // A detached first file carries no content, so the document is passed again for the second
    // digest. A signer's SET position need not be its index in `signers`, as DER orders a SET by
    // encoding; SignerSerial tells who stands where.
    if (Run("openssl cms -resign -binary -md sha256 -inform DER -in " + Quote(first) +
                (detached ? " -content " + doc : std::string()) + " -signer " + Quote(signers[1] + ".pem") +
                " -inkey " + Quote(signers[1] + ".key") + " -outform DER -out " + Quote(second),
            log) != 0)
        return {};
    return ReadFile(second);
}

std::vector<std::string> ExpiredTestSigners(const std::string& folder, std::string* log) {
    struct Holder {
        const char *name, *key, *cn, *san;
    } holders[] = {
        {"a1-vencido", "a1.key", "FULANO DE TAL:12345678901",
         "email:fulano@exemplo.com.br,otherName:2.16.76.1.3.1;OCT:15031980123456789011234567890112345678SSPSP"},
        {"a3-vencido", "a3.key", "BELTRANA DE SOUZA:98765432100",
         "email:beltrana@exemplo.com.br,otherName:2.16.76.1.3.1;OCT:010119759876543210010987654321000000001234567SSP MG"},
    };
    std::vector<std::string> out;
    for (const Holder& h : holders) {
        if (Run(Quote(Pki("issue-cert.sh")) + " " + Quote(folder) + " " + h.name + " --key " + Quote(Pki(h.key)) +
                    " --subject " + Quote(std::string("/C=BR/O=ICP-Brasil Teste/CN=") + h.cn) + " --san " +
                    Quote(h.san) + " --not-before 20150101000000Z --not-after 20160101000000Z",
                log) != 0)
            return {};
        out.push_back(folder + "/" + h.name);
    }
    return out;
}

const char* FileChangeName(FileChange change) {
    switch (change) {
    case FileChange::None: return "unchanged";
    case FileChange::Content: return "content";
    case FileChange::SignatureValue: return "signature value";
    case FileChange::SigningTime: return "signing time";
    }
    return "?";
}

std::set<int> ApplyChange(FileChange change, bool detached, Bytes* file, Bytes* content) {
    SignerPlaces places;
    switch (change) {
    case FileChange::None: return {};
    case FileChange::Content: {
        Bytes& bytes = detached ? *content : *file;
        const size_t at = detached ? 0 : ContentOffset(*file);
        // Offset 0 means "no content" only when attached; in a detached document it is the first
        // byte. With at = 60 the buffer needs 66 bytes for index 65 to exist. Both signers digest
        // the same content, so both break.
        if ((!detached && at == 0) || bytes.size() < at + 6) return {-1};
        bytes[at + 5] ^= 0x01;
        return {0, 1};
    }
    case FileChange::SignatureValue:
        if (!FindSignerPlaces(*file, 0, &places)) return {-1};
        (*file)[places.signature + 10] ^= 0x01;
        return {0};
    case FileChange::SigningTime: {
        if (!FindSignerPlaces(*file, 1, &places) || places.signingTime == 0) return {-1};
        uint8_t& digit = (*file)[places.signingTime + 11];  // YYMMDDhhmmss: the last digit of the seconds
        // Going down from 9 and up otherwise keeps a digit and leaves the tens alone: 59 becomes
        // 58, 07 becomes 08. Only signer 1's own attributes are touched, so signer 0 still
        // verifies.
        digit = digit == '9' ? '8' : static_cast<uint8_t>(digit + 1);
        return {1};
    }
    }
    return {-1};
}

// The values of "Estado da assinatura" in a plain receipt, in signer order.
std::vector<std::string> ReceiptVerdicts(const std::string& receipt) {
    const std::string label = "Estado da assinatura: ";
    std::vector<std::string> out;
    for (size_t at = receipt.find(label); at != std::string::npos; at = receipt.find(label, at + 1)) {
        const size_t from = at + label.size();
        // On a last line without "\r\n" find gives npos, the count becomes huge, and substr stops
        // at the end of the text.
        out.push_back(receipt.substr(from, receipt.find("\r\n", from) - from));
    }
    return out;
}

}  // namespace testsupport
