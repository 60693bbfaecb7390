// CryptFormatObject: display texts of certificate and CRL extensions, as
// UTF-16. Extensions that are not known here (or do not decode) are shown
// as their bytes in hexadecimal.
#include <cstring>
#include <string>
#include <vector>

#include "cert/CertDer.h"
#include "cert/CertObject.h"
#include "names/NameText.h"
#include "platform/der.h"

namespace certstore {

namespace {

// Two lowercase digits for each byte with single spaces between: 0A FF gives "0a ff", and no bytes
// give an empty string.
std::string HexSpaced(const uint8_t* p, size_t n) {
    static const char* k = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        if (i) s += ' ';
        s += k[p[i] >> 4];
        s += k[p[i] & 15];
    }
    return s;
}

// Thrown as soon as an encoding is not what its formatter expects. CryptFormatObject catches it
// and drops the partial text, so a formatter may give up at any point.
struct Fail {};

// Moves r past the element and returns a reader of its contents, without tag and length. A
// different tag, a malformed element and the end of the input all end in Fail.
der::Reader Need(der::Reader& r, uint32_t tag) {
    der::Reader c;
    if (!r.Read(tag, c)) throw Fail{};
    return c;
}

std::string Oid(der::Reader& r) {
    der::Reader c = Need(r, der::kOid);
    std::string s;
    if (!OidText(c.data(), c.size(), s)) throw Fail{};
    return s;
}

// Gives "name (oid)" for an identifier in the system's table and the bare dotted text for others.
std::string OidWithName(const std::string& oid) {
    PCCRYPT_OID_INFO info = CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, (void*)oid.c_str(), 0);
    if (!info) return oid;
    std::string name;
    for (LPCWSTR w = info->pwszName; *w; ++w) name += (char)*w;  // table names are ASCII
    return name + " (" + oid + ")";
}

// One GeneralName.
std::string GeneralName(const der::Reader::Element& e, bool multi) {
    auto text = [&] { return std::string((const char*)e.contents.data(), e.contents.size()); };
    // The tag is compared as a whole identifier byte: 0x80 marks the context class, 0x20 a
    // constructed element, and the low bits are the number. So 0x82 is a primitive [2] and 0xA4 a
    // constructed [4].
    switch (e.tag) {
        case 0xA0: {  // otherName
            der::Reader c = e.contents;
            std::string oid = Oid(c);
            // The value is wrapped in an explicit [0], so the bytes shown still include the tag
            // and length of the element inside.
            der::Reader v = Need(c, der::ContextTag(0, true));
            return "Other Name:" + oid + "=" + HexSpaced(v.data(), v.size());
        }
        case 0x81: return "RFC822 Name=" + text();
        case 0x82: return "DNS Name=" + text();
        case 0x86: return "URL=" + text();
        case 0x87: return "IP Address=" + HexSpaced(e.contents.data(), e.contents.size());
        case 0x88: {
            std::string s;
            if (!OidText(e.contents.data(), e.contents.size(), s)) throw Fail{};
            return "Registered ID=" + s;
        }
        // A Name is a CHOICE, so its [4] tag is explicit and wraps the complete SEQUENCE.
        // NameToText is given that whole element, header included.
        case 0xA4: {  // directoryName
            der::Reader c = e.contents;
            der::Reader::Element n;
            if (!c.Next(n) || n.tag != der::kSequence) throw Fail{};
            return "Directory Address:" + std::string(multi ? "\r\n" : "") +
                   NameToText(n.whole, n.wholeSize, CERT_X500_NAME_STR | (multi ? CERT_NAME_STR_CRLF_FLAG : 0));
        }
        // Other kinds are shown with their tag and length, so that the kind can still be read from
        // the bytes.
        default: return "Unknown Name=" + HexSpaced(e.whole, e.wholeSize);
    }
}

// Takes the contents of the list, not its SEQUENCE, because some callers reach the names through
// an implicit context tag. An empty list gives an empty string.
std::string GeneralNames(der::Reader names, bool multi) {
    std::string s;
    while (!names.empty()) {
        der::Reader::Element e;
        if (!names.Next(e)) throw Fail{};
        if (!s.empty()) s += multi ? "\r\n" : ", ";
        s += GeneralName(e, multi);
    }
    return s;
}

std::string KeyUsage(der::Reader& r) {
    der::Reader bits = Need(r, der::kBitString);
    // The first content byte counts the unused bits, so even an empty usage has one byte.
    if (bits.size() < 1) throw Fail{};
    const uint8_t* p = bits.data();
    // Puts the first usage byte in the high half, so that named bit 0 is 0x8000; absent bytes
    // count as zero. The contents 05 A0 give 0xA000, bits 0 and 2, and the text "Digital
    // Signature, Key Encipherment (a0)".
    uint16_t v = (uint16_t)((bits.size() > 1 ? p[1] << 8 : 0) | (bits.size() > 2 ? p[2] : 0));
    static const char* kNames[] = {"Digital Signature", "Non-Repudiation", "Key Encipherment", "Data Encipherment",
                                   "Key Agreement", "Certificate Signing", "Off-line CRL Signing", "Encipher Only",
                                   "Decipher Only"};
    std::string s;
    for (int i = 0; i < 9; ++i) {
        if (v & (0x8000 >> i)) {
            if (!s.empty()) s += ", ";
            s += kNames[i];
            // Bit 6 is shown under two names, one after the other.
            if (i == 6) s += ", CRL Signing";
        }
    }
    if (s.empty()) s = "Information Not Available";
    // Starts after the count of unused bits, so only the usage bytes appear in the brackets.
    s += " (" + HexSpaced(p + 1, bits.size() - 1) + ")";
    return s;
}

// Both fields may be absent, and DER leaves out a cA that is false. An empty SEQUENCE therefore
// reads "Subject Type=End Entity, Path Length Constraint=None".
std::string BasicConstraints(der::Reader& r) {
    der::Reader seq = Need(r, der::kSequence);
    bool ca = false;
    if (seq.NextIs(der::kBoolean) && !seq.ReadBool(ca)) throw Fail{};
    std::string s = std::string("Subject Type=") + (ca ? "CA" : "End Entity") + ", Path Length Constraint=";
    uint64_t len = 0;
    if (seq.NextIs(der::kInteger)) {
        if (!seq.ReadUint64(len)) throw Fail{};
        s += std::to_string(len);
    } else {
        s += "None";
    }
    return s;
}

// The three fields are optional and are read in the order of their tags, which is the order they
// are encoded in. Their tags are implicit: [0] and [2] hold the bare key identifier and serial
// number, and [1] holds the names directly. The serial is shown as encoded, most significant byte
// first.
std::string AuthorityKeyId(der::Reader& r) {
    der::Reader seq = Need(r, der::kSequence);
    std::string s;
    bool present = false;
    der::Reader c;
    if (!seq.ReadOptional(der::ContextTag(0, false), c, present)) throw Fail{};
    if (present) s += "KeyID=" + HexSpaced(c.data(), c.size());
    if (!seq.ReadOptional(der::ContextTag(1, true), c, present)) throw Fail{};
    if (present) s += (s.empty() ? "" : ", ") + std::string("Certificate Issuer: ") + GeneralNames(c, false);
    if (!seq.ReadOptional(der::ContextTag(2, false), c, present)) throw Fail{};
    if (present) s += (s.empty() ? "" : ", ") + std::string("Certificate SerialNumber=") + HexSpaced(c.data(), c.size());
    return s;
}

// Numbers the points from 1 and shows only the name of each; a point without a name keeps just its
// numbered heading.
std::string CrlDistributionPoints(der::Reader& r, bool multi) {
    der::Reader seq = Need(r, der::kSequence);
    std::string s;
    int i = 0;
    while (!seq.empty()) {
        der::Reader dp = Need(seq, der::kSequence);
        if (!s.empty()) s += multi ? "\r\n" : ", ";
        s += "[" + std::to_string(++i) + "]CRL Distribution Point: ";
        bool present = false;
        der::Reader name;
        if (!dp.ReadOptional(der::ContextTag(0, true), name, present)) throw Fail{};
        if (present) {
            der::Reader full;
            bool isFull = false;
            // The name is a CHOICE, so the outer [0] is explicit and a second tag inside it
            // selects the form. An inner [0] is the full name; otherwise the name is relative to
            // the issuer.
            if (!name.ReadOptional(der::ContextTag(0, true), full, isFull)) throw Fail{};
            s += "Distribution Point Name: ";
            s += isFull ? "Full Name: " + GeneralNames(full, false) : std::string("Name Relative to CRL Issuer");
        }
    }
    return s;
}

std::string CertificatePolicies(der::Reader& r, bool multi) {
    der::Reader seq = Need(r, der::kSequence);
    std::string s;
    int i = 0;
    while (!seq.empty()) {
        der::Reader pi = Need(seq, der::kSequence);
        ++i;
        if (!s.empty()) s += multi ? "\r\n" : ", ";
        s += "[" + std::to_string(i) + "]Certificate Policy:Policy Identifier=" + Oid(pi);
        if (!pi.empty()) {
            der::Reader quals = Need(pi, der::kSequence);
            // Restarts for each policy, so the second qualifier of the third policy is labelled
            // [3,2].
            int j = 0;
            while (!quals.empty()) {
                der::Reader q = Need(quals, der::kSequence);
                std::string id = Oid(q);
                s += ", [" + std::to_string(i) + "," + std::to_string(++j) + "]Policy Qualifier Info:Policy Qualifier Id=";
                s += id == "1.3.6.1.5.5.7.2.1" ? "CPS" : id == "1.3.6.1.5.5.7.2.2" ? "User Notice" : id;
                der::Reader::Element v;
                // A qualifier may have no value. String values are shown as text, and others, such
                // as the SEQUENCE of a user notice, as the bytes of the whole element.
                if (q.Next(v)) {
                    s += ", Qualifier:";
                    if (v.tag == der::kIa5String || v.tag == der::kUtf8String || v.tag == der::kVisibleString)
                        s += std::string((const char*)v.contents.data(), v.contents.size());
                    else
                        s += HexSpaced(v.whole, v.wholeSize);
                }
            }
        }
    }
    return s;
}

std::string AuthorityInfoAccess(der::Reader& r, bool multi) {
    der::Reader seq = Need(r, der::kSequence);
    std::string s;
    int i = 0;
    while (!seq.empty()) {
        der::Reader ad = Need(seq, der::kSequence);
        std::string method = Oid(ad);
        std::string name = method == "1.3.6.1.5.5.7.48.2"   ? "Certification Authority Issuer (" + method + ")"
                           : method == "1.3.6.1.5.5.7.48.1" ? "On-line Certificate Status Protocol (" + method + ")"
                                                            : method;
        der::Reader::Element loc;
        // The location is one GeneralName directly in the SEQUENCE. It is formatted below on a
        // single line, even when the entries themselves are separated by line breaks.
        if (!ad.Next(loc)) throw Fail{};
        if (!s.empty()) s += multi ? "\r\n" : ", ";
        s += "[" + std::to_string(++i) + "]Authority Info Access: Access Method=" + name +
             ", Alternative Name: " + GeneralName(loc, false);
    }
    return s;
}

std::string EnhancedKeyUsage(der::Reader& r) {
    der::Reader seq = Need(r, der::kSequence);
    std::string s;
    while (!seq.empty()) {
        if (!s.empty()) s += ", ";
        s += OidWithName(Oid(seq));
    }
    return s;
}

// Chooses the formatter by the extension's OID; each moves r past the one value it reads, which
// the check at the end relies on. An OID without a formatter fails like a bad encoding, so both
// are displayed the same way.
std::string Format(const std::string& oid, const uint8_t* p, size_t n, bool multi) {
    der::Reader r(p, n);
    std::string s;
    if (oid == "2.5.29.15") s = KeyUsage(r);
    else if (oid == "2.5.29.19") s = BasicConstraints(r);
    else if (oid == "2.5.29.14") {
        der::Reader c = Need(r, der::kOctetString);
        s = HexSpaced(c.data(), c.size());
    } else if (oid == "2.5.29.35") s = AuthorityKeyId(r);
    else if (oid == "2.5.29.31" || oid == "2.5.29.46") s = CrlDistributionPoints(r, multi);
    else if (oid == "2.5.29.32") s = CertificatePolicies(r, multi);
    else if (oid == "1.3.6.1.5.5.7.1.1") s = AuthorityInfoAccess(r, multi);
    else if (oid == "2.5.29.17" || oid == "2.5.29.18") s = GeneralNames(Need(r, der::kSequence), multi);
    else if (oid == "2.5.29.37") s = EnhancedKeyUsage(r);
    else if (oid == "2.5.29.20") {
        // The integer keeps any leading zero byte of its encoding: CRL number 128 is shown as "00
        // 80".
        der::Reader c = Need(r, der::kInteger);
        s = HexSpaced(c.data(), c.size());
    } else if (oid == "2.5.29.21") {
        der::Reader c = Need(r, der::kEnumerated);
        // Indexed by the reason code. Code 7 is not assigned, and its empty name keeps the later
        // ones in their places.
        static const char* kReasons[] = {"Unspecified", "Key Compromise", "CA Compromise", "Affiliation Changed",
                                         "Superseded", "Cessation of Operation", "Certificate Hold", "",
                                         "Remove From CRL", "Privilege Withdrawn", "AA Compromise"};
        // Keeps the index within the eleven names. The byte is unsigned, so a negative code is
        // above 10 and fails too.
        if (c.size() != 1 || c.data()[0] > 10) throw Fail{};
        s = std::string(kReasons[c.data()[0]]) + " (" + std::to_string(c.data()[0]) + ")";
    } else {
        throw Fail{};
    }
    // Bytes left after the value mean that it was not the whole extension, so the text is given up
    // for the hexadecimal form.
    if (!r.empty()) throw Fail{};
    return s;
}

std::u16string ToUtf16(const std::string& s) {
    std::u16string w;
    for (size_t i = 0; i < s.size();) {
        uint8_t b = (uint8_t)s[i];
        uint32_t c = b;
        // The lead byte gives the length of the UTF-8 sequence.
        size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        if (len > 1) {
            // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for two,
            // three or four bytes. The loop below adds six bits from each following byte and stops
            // at the end of the text if the sequence is cut short.
            c = b & (0xFF >> (len + 1));
            for (size_t k = 1; k < len && i + k < s.size(); ++k) c = (c << 6) | ((uint8_t)s[i + k] & 0x3F);
        }
        i += len;
        // Beyond 16 bits a character takes a surrogate pair: U+1F600 leaves 0xF600, which gives
        // D83D and DE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            w += (char16_t)(0xD800 + (c >> 10));
            w += (char16_t)(0xDC00 + (c & 0x3FF));
        } else {
            w += (char16_t)c;
        }
    }
    return w;
}

}  // namespace

}  // namespace certstore

using namespace certstore;

// Can be called twice: with a null pbFormat it only reports the size needed, and with a buffer it
// writes the text. Sizes are in bytes and include the terminating null.
PLATFORM_API BOOL CryptFormatObject(DWORD, DWORD, DWORD dwFormatStrType, void*, LPCSTR lpszStructType,
                                    const BYTE* pbEncoded, DWORD cbEncoded, void* pbFormat, DWORD* pcbFormat) {
    if (!pcbFormat || (!pbEncoded && cbEncoded)) {
        SetLastError((DWORD)E_INVALIDARG);
        return FALSE;
    }
    bool multi = (dwFormatStrType & CRYPT_FORMAT_STR_MULTI_LINE) != 0;
    std::string text;
    uintptr_t numeric = (uintptr_t)lpszStructType;
    try {
        // A value below 0x10000 is a numeric structure type, not a pointer, and must not be read
        // as a string. It takes the same path as an unknown OID.
        if (!lpszStructType || numeric < 0x10000) throw Fail{};
        text = Format(lpszStructType, pbEncoded, cbEncoded, multi);
    } catch (const Fail&) {
        // With CRYPT_FORMAT_STR_NO_HEX the text is empty, and the call still succeeds with just a
        // terminator.
        text = (dwFormatStrType & CRYPT_FORMAT_STR_NO_HEX) ? std::string() : HexSpaced(pbEncoded, cbEncoded);
    }
    if (multi && !text.empty()) text += "\r\n";
    std::u16string w = ToUtf16(text);
    // Counts UTF-16 units and not characters: a text of two units needs (2 + 1) * 2 = 6 bytes.
    DWORD size = (DWORD)((w.size() + 1) * sizeof(char16_t));
    if (!pbFormat) {
        *pcbFormat = size;
        return TRUE;
    }
    // Nothing is written to a buffer that is too small; the caller gets the size it needs and can
    // try again.
    if (*pcbFormat < size) {
        *pcbFormat = size;
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    // The size covers the null that c_str guarantees, so the terminator is copied with the text.
    memcpy(pbFormat, w.c_str(), size);
    *pcbFormat = size;
    return TRUE;
}
