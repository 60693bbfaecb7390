// Structure types of names: name values, Names (RDNs), general names.
#include "codec/TypeSupport.h"

namespace codec::types {

// ---------------------------------------------------------------------------
// Name values: string types keep their contents; other elements are kept
// whole as CERT_RDN_ENCODED_BLOB.

void DecodeValue(const Element& e, DWORD& type, CRYPT_DATA_BLOB& value, Arena& a) {
    // The tag picks the value type. Tags without a string type come back as CERT_RDN_ENCODED_BLOB,
    // and the element is then kept with its header, since its type would otherwise be lost.
    DWORD t = der::RdnValueTypeOfTag(e.tag);
    if (t == CERT_RDN_ENCODED_BLOB) {
        type = CERT_RDN_ENCODED_BLOB;
        CopyWhole(a, value, e);
        return;
    }
    size_t n = e.contents.size();
    // BMP strings use two bytes per character and universal strings four, so 5 bytes of BMP text
    // cannot be whole characters. The bytes are kept in their encoded order; nothing is converted.
    if ((t == CERT_RDN_BMP_STRING && n % 2) || (t == CERT_RDN_UNIVERSAL_STRING && n % 4))
        Fail(CRYPT_E_ASN1_CORRUPT);
    type = t;
    CopyContents(a, value, e.contents);
}

void EncodeValue(Writer& w, DWORD type, const CRYPT_DATA_BLOB& value) {
    CheckBlob(value);
    // The blob already carries its own tag and length, so it is copied as it stands and must be
    // one complete element.
    if (type == CERT_RDN_ENCODED_BLOB) {
        WriteElement(w, value.pbData, value.cbData);
        return;
    }
    // A tag of 0 means that the type has no string form to write.
    uint32_t tag = der::TagOfRdnValueType(type);
    if (!tag) Fail(CRYPT_E_NOT_CHAR_STRING);
    // The same length rule as in DecodeValue, so a broken string is not written that the decoder
    // would refuse.
    if ((type == CERT_RDN_BMP_STRING && value.cbData % 2) ||
        (type == CERT_RDN_UNIVERSAL_STRING && value.cbData % 4))
        Fail(CRYPT_E_BAD_ENCODE);
    w.Add(tag, value.pbData, value.cbData);
}

// ---------------------------------------------------------------------------
// Names.

void DecodeRdn(Reader set, CERT_RDN& rdn, Arena& a) {
    size_t n = CountElements(set);
    if (n == 0) Fail(CRYPT_E_ASN1_CORRUPT);  // SET SIZE (1..MAX)
    rdn.cRDNAttr = (DWORD)n;
    rdn.rgRDNAttr = a.Array<CERT_RDN_ATTR>(n);
    for (size_t i = 0; i < n; ++i) {
        // Each attribute is a SEQUENCE of exactly an OID and one value; anything after the value
        // fails before the value is decoded.
        Reader atv = ExpectContents(set, der::kSequence);
        CERT_RDN_ATTR& attr = rdn.rgRDNAttr[i];
        attr.pszObjId = OidText(a, Expect(atv, der::kOid));
        Element v = NextElement(atv);
        ExpectEnd(atv);
        DecodeValue(v, attr.dwValueType, attr.Value, a);
    }
}

// Takes the contents without the outer header, so DecodeName and CheckName can share it. A name
// with no RDNs is accepted, although each RDN that is present needs at least one attribute.
void DecodeNameContents(Reader seq, CERT_NAME_INFO& info, Arena& a) {
    size_t n = CountElements(seq);
    info.cRDN = (DWORD)n;
    info.rgRDN = a.Array<CERT_RDN>(n);
    for (size_t i = 0; i < n; ++i) DecodeRdn(ExpectContents(seq, der::kSet), info.rgRDN[i], a);
}

// Checks that the element is a well-formed Name.
void CheckName(const Element& e) {
    // The tag is checked here because DecodeNameContents sees only the contents and could not tell
    // a SEQUENCE from anything else.
    if (e.tag != der::kSequence) Fail(CRYPT_E_ASN1_BADTAG);
    // Only the throw on bad input matters; the decoded name is dropped together with the scratch
    // arena.
    Arena scratch;
    CERT_NAME_INFO info{};
    DecodeNameContents(e.contents, info, scratch);
}

void EncodeRdn(Writer& w, const CERT_RDN& rdn) {
    // The array is checked before it is indexed. Attributes go out in the order in which the
    // caller lists them.
    CheckArray(rdn.cRDNAttr, rdn.rgRDNAttr);
    w.Begin(der::kSet);
    for (DWORD j = 0; j < rdn.cRDNAttr; ++j) {
        const CERT_RDN_ATTR& attr = rdn.rgRDNAttr[j];
        w.Begin(der::kSequence);
        WriteOid(w, attr.pszObjId);
        EncodeValue(w, attr.dwValueType, attr.Value);
        w.End();
    }
    w.End();
}

void DecodeName(const uint8_t* p, size_t n, Arena& a) {
    auto* info = a.New<CERT_NAME_INFO>();
    DecodeNameContents(Top(p, n, der::kSequence), *info, a);
}

void EncodeName(const void* pv, Writer& w) {
    const auto& info = Info<CERT_NAME_INFO>(pv);
    CheckArray(info.cRDN, info.rgRDN);
    w.Begin(der::kSequence);
    for (DWORD i = 0; i < info.cRDN; ++i) EncodeRdn(w, info.rgRDN[i]);
    w.End();
}

void DecodeNameValue(const uint8_t* p, size_t n, Arena& a) {
    auto* v = a.New<CERT_NAME_VALUE>();
    // The input is one bare value of any tag, so Single is used where the other decoders expect a
    // SEQUENCE.
    DecodeValue(Single(p, n), v->dwValueType, v->Value, a);
}

void EncodeNameValue(const void* pv, Writer& w) {
    const auto& v = Info<CERT_NAME_VALUE>(pv);
    EncodeValue(w, v.dwValueType, v.Value);
}

// ---------------------------------------------------------------------------
// General names.

LPWSTR WideText(Arena& a, const Reader& c) {
    size_t n = c.size();
    // Keeps the byte count, terminator included, within 32 bits, so the multiplication below
    // cannot wrap.
    if (n + 1 > UINT32_MAX / sizeof(WCHAR)) Fail(CRYPT_E_ASN1_LARGE);
    auto* w = static_cast<WCHAR*>(a.Alloc((n + 1) * sizeof(WCHAR)));
    for (size_t i = 0; i < n; ++i) {
        if (c.data()[i] == 0) Fail(CRYPT_E_ASN1_CORRUPT);  // a NUL would cut the text short
        // Each byte becomes one character of the same number, without UTF-8 decoding: the byte E9
        // gives U+00E9.
        w[i] = c.data()[i];
    }
    return w;
}

// The reverse of WideText: one byte per character. Anything above 0xFF, such as U+20AC, does not
// fit and fails. An empty string is written as an element without contents; a null one is an
// error.
void WriteWide(Writer& w, uint32_t tag, LPCWSTR s) {
    if (!s) Fail(E_INVALIDARG);
    std::vector<uint8_t> bytes;
    for (; *s; ++s) {
        if (*s > 0xFF) Fail(CRYPT_E_INVALID_IA5_STRING);
        bytes.push_back((uint8_t)*s);
    }
    w.Add(tag, bytes);
}

// The context tag tells the kind of name. Most kinds are implicitly tagged, so their contents are
// used directly. Tags given as numbers are the context class plus the choice number: 0x86 is 0x80
// + 6, and 0xA4 adds the constructed bit 0x20.
void DecodeAltEntry(const Element& e, CERT_ALT_NAME_ENTRY& entry, Arena& a) {
    switch (e.tag) {
        case kCons0: {  // otherName [0] { type-id, [0] EXPLICIT value }
            Reader c = e.contents;
            // The entry holds only a pointer to this part, so it comes from the same arena and
            // lives as long as the rest of the result.
            auto* other = a.New<CERT_OTHER_NAME>();
            other->pszObjId = OidText(a, Expect(c, der::kOid));
            Reader wrap = ExpectContents(c, kCons0);
            ExpectEnd(c);
            Element v = NextElement(wrap);
            ExpectEnd(wrap);
            CopyWhole(a, other->Value, v);
            entry.dwAltNameChoice = CERT_ALT_NAME_OTHER_NAME;
            entry.pOtherName = other;
            return;
        }
        case kCtx1:
            entry.dwAltNameChoice = CERT_ALT_NAME_RFC822_NAME;
            entry.pwszRfc822Name = WideText(a, e.contents);
            return;
        case kCtx2:
            entry.dwAltNameChoice = CERT_ALT_NAME_DNS_NAME;
            entry.pwszDNSName = WideText(a, e.contents);
            return;
        case 0xA4: {  // directoryName [4] EXPLICIT Name
            Reader c = e.contents;
            Element name = NextElement(c);
            ExpectEnd(c);
            // The name is checked in full but stored encoded, so callers get bytes that will
            // decode as a Name.
            CheckName(name);
            entry.dwAltNameChoice = CERT_ALT_NAME_DIRECTORY_NAME;
            CopyWhole(a, entry.DirectoryName, name);
            return;
        }
        case 0x86:
            entry.dwAltNameChoice = CERT_ALT_NAME_URL;
            entry.pwszURL = WideText(a, e.contents);
            return;
        case 0x87:
            entry.dwAltNameChoice = CERT_ALT_NAME_IP_ADDRESS;
            // The address bytes are copied as they are; no length is checked here.
            CopyContents(a, entry.IPAddress, e.contents);
            return;
        case 0x88:
            entry.dwAltNameChoice = CERT_ALT_NAME_REGISTERED_ID;
            entry.pszRegisteredID = OidText(a, e);
            return;
        default:  // x400Address and ediPartyName are not supported
            Fail(CRYPT_E_ASN1_BADTAG);
    }
}

// Mirrors DecodeAltEntry. The choice field decides which member of the entry is read, so it must
// match the member the caller filled in.
void EncodeAltEntry(Writer& w, const CERT_ALT_NAME_ENTRY& entry) {
    switch (entry.dwAltNameChoice) {
        case CERT_ALT_NAME_OTHER_NAME:
            if (!entry.pOtherName) Fail(E_INVALIDARG);
            w.Begin(kCons0);
            WriteOid(w, entry.pOtherName->pszObjId);
            // The outer [0] marks the kind of name and the inner one wraps its value, so both are
            // needed.
            w.Begin(kCons0);
            WriteElement(w, entry.pOtherName->Value.pbData, entry.pOtherName->Value.cbData);
            w.End();
            w.End();
            return;
        case CERT_ALT_NAME_RFC822_NAME: WriteWide(w, kCtx1, entry.pwszRfc822Name); return;
        case CERT_ALT_NAME_DNS_NAME: WriteWide(w, kCtx2, entry.pwszDNSName); return;
        case CERT_ALT_NAME_DIRECTORY_NAME:
            w.Begin(0xA4);
            WriteElement(w, entry.DirectoryName.pbData, entry.DirectoryName.cbData);
            w.End();
            return;
        case CERT_ALT_NAME_URL: WriteWide(w, 0x86, entry.pwszURL); return;
        case CERT_ALT_NAME_IP_ADDRESS:
            // Needed here because Add gets the pointer and length directly, without a helper that
            // checks them.
            CheckBlob(entry.IPAddress);
            w.Add(0x87, entry.IPAddress.pbData, entry.IPAddress.cbData);
            return;
        // The OID is written under the tag 0x88 in place of the usual OID tag.
        case CERT_ALT_NAME_REGISTERED_ID: WriteOid(w, entry.pszRegisteredID, 0x88); return;
        default: Fail(E_INVALIDARG);
    }
}

// GeneralNames contents. Inside other structures the list is never empty
// (SIZE (1..MAX)), so an absent list and an empty one cannot be confused.
void DecodeAltNames(Reader c, CERT_ALT_NAME_INFO& info, Arena& a, bool nonEmpty) {
    // The count comes from a copy of the reader, and the empty check is made before anything is
    // allocated.
    size_t n = CountElements(c);
    if (nonEmpty && n == 0) Fail(CRYPT_E_ASN1_CORRUPT);
    info.cAltEntry = (DWORD)n;
    info.rgAltEntry = a.Array<CERT_ALT_NAME_ENTRY>(n);
    for (size_t i = 0; i < n; ++i) DecodeAltEntry(NextElement(c), info.rgAltEntry[i], a);
}

// The tag is kSequence for a list on its own and a context tag where the list is a field of
// another structure. Empty lists are written too, so callers with an optional list test cAltEntry
// first.
void EncodeAltNames(Writer& w, const CERT_ALT_NAME_INFO& info, uint32_t tag) {
    CheckArray(info.cAltEntry, info.rgAltEntry);
    w.Begin(tag);
    for (DWORD i = 0; i < info.cAltEntry; ++i) EncodeAltEntry(w, info.rgAltEntry[i]);
    w.End();
}

void DecodeAltName(const uint8_t* p, size_t n, Arena& a) {
    auto* info = a.New<CERT_ALT_NAME_INFO>();
    // A list that stands alone may be empty: there is no enclosing structure in which it could be
    // mistaken for a missing field.
    DecodeAltNames(Top(p, n, der::kSequence), *info, a, false);
}

void EncodeAltName(const void* pv, Writer& w) {
    EncodeAltNames(w, Info<CERT_ALT_NAME_INFO>(pv), der::kSequence);
}

}  // namespace codec::types
