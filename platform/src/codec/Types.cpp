// The structure types of the codec: one decoder (DER -> structure laid out in
// an arena) and one encoder (structure -> DER) for each.
#include "codec/CodecInternal.h"

namespace codec {

namespace {

// Turns DER into certificate structures and back, and finds the pair of functions for a given
// type. FindType returns a TypeCodec; its decoder allocates the root structure in the arena first,
// walks the input with Reader cursors and copies what it keeps into the same arena. Its encoder
// checks the caller's structure and emits nested elements through a Writer, where each Begin needs
// its End. Several optional fields use a zero count or size for absence, and their decoders refuse
// an empty encoding that would look the same. Scratch arenas serve for checks whose decoded result
// is dropped.
constexpr uint32_t kCtx0 = 0x80, kCtx1 = 0x81, kCtx2 = 0x82;        // [n] primitive
constexpr uint32_t kCons0 = 0xA0, kCons1 = 0xA1, kCons2 = 0xA2;     // [n] constructed

// The input as one element with the given tag; its contents.
Reader Top(const uint8_t* p, size_t n, uint32_t tag) {
    // The returned cursor covers only the contents; a decoder that reads a fixed set of fields
    // from it has to finish with ExpectEnd, or extra elements would pass unnoticed.
    Element e = Single(p, n);
    if (e.tag != tag) Fail(CRYPT_E_ASN1_BADTAG);
    return e.contents;
}

char* OidText(Arena& a, const Element& e) { return a.Text(OidToText(e.contents.data(), e.contents.size())); }

void CopyBlob(Arena& a, CRYPT_DATA_BLOB& b, const uint8_t* p, size_t n) {
    b.cbData = (DWORD)n;
    b.pbData = a.Copy(p, n);
}
void CopyContents(Arena& a, CRYPT_DATA_BLOB& b, const Reader& c) { CopyBlob(a, b, c.data(), c.size()); }
void CopyWhole(Arena& a, CRYPT_DATA_BLOB& b, const Element& e) { CopyBlob(a, b, e.whole, e.wholeSize); }

// INTEGER contents as a little-endian blob.
void CopyInteger(Arena& a, CRYPT_INTEGER_BLOB& b, const Reader& c) {
    // Order matters: check the DER form first, then copy, then reverse the arena copy so the input
    // stays untouched. Contents 00 80 (128) become 80 00.
    CheckInteger(c);
    CopyBlob(a, b, c.data(), c.size());
    std::reverse(b.pbData, b.pbData + b.cbData);
}

template <typename T>
const T& Info(const void* p) {
    if (!p) Fail(E_INVALIDARG);
    return *static_cast<const T*>(p);
}

template <typename T>
void CheckArray(DWORD count, const T* array) {
    if (count > 0 && !array) Fail(E_INVALIDARG);
}

// ---------------------------------------------------------------------------
// Name values: string types keep their contents; other elements are kept
// whole as CERT_RDN_ENCODED_BLOB.

void DecodeValue(const Element& e, DWORD& type, CRYPT_DATA_BLOB& value, Arena& a) {
    DWORD t = der::RdnValueTypeOfTag(e.tag);
    if (t == CERT_RDN_ENCODED_BLOB) {
        type = CERT_RDN_ENCODED_BLOB;
        CopyWhole(a, value, e);
        return;
    }
    size_t n = e.contents.size();
    // BMP text uses two bytes a character and universal text four, so contents of 3 bytes fail for
    // the first and 6 bytes for the second. The bytes themselves stay in DER order.
    if ((t == CERT_RDN_BMP_STRING && n % 2) || (t == CERT_RDN_UNIVERSAL_STRING && n % 4))
        Fail(CRYPT_E_ASN1_CORRUPT);
    type = t;
    CopyContents(a, value, e.contents);
}

void EncodeValue(Writer& w, DWORD type, const CRYPT_DATA_BLOB& value) {
    CheckBlob(value);
    if (type == CERT_RDN_ENCODED_BLOB) {
        // The value already has its own tag and length, so no tag is added; Add would wrap it a
        // second time.
        WriteElement(w, value.pbData, value.cbData);
        return;
    }
    uint32_t tag = der::TagOfRdnValueType(type);
    if (!tag) Fail(CRYPT_E_NOT_CHAR_STRING);
    // The same width rule as in DecodeValue, so text written here can be read back; the bad length
    // comes from the caller's structure, hence CRYPT_E_BAD_ENCODE.
    if ((type == CERT_RDN_BMP_STRING && value.cbData % 2) ||
        (type == CERT_RDN_UNIVERSAL_STRING && value.cbData % 4))
        Fail(CRYPT_E_BAD_ENCODE);
    w.Add(tag, value.pbData, value.cbData);
}

// ---------------------------------------------------------------------------
// Names.

void DecodeRdn(Reader set, CERT_RDN& rdn, Arena& a) {
    // set is a copy of the caller's cursor and counting does not advance it, so the loop below
    // starts at the first attribute.
    size_t n = CountElements(set);
    if (n == 0) Fail(CRYPT_E_ASN1_CORRUPT);  // SET SIZE (1..MAX)
    rdn.cRDNAttr = (DWORD)n;
    rdn.rgRDNAttr = a.Array<CERT_RDN_ATTR>(n);
    for (size_t i = 0; i < n; ++i) {
        // Each attribute is a SEQUENCE of exactly an OID and one value; ExpectEnd refuses a third
        // element before the value is decoded.
        Reader atv = ExpectContents(set, der::kSequence);
        CERT_RDN_ATTR& attr = rdn.rgRDNAttr[i];
        attr.pszObjId = OidText(a, Expect(atv, der::kOid));
        Element v = NextElement(atv);
        ExpectEnd(atv);
        DecodeValue(v, attr.dwValueType, attr.Value, a);
    }
}

void DecodeNameContents(Reader seq, CERT_NAME_INFO& info, Arena& a) {
    // Zero RDNs are accepted, unlike zero attributes inside an RDN: 30 00 is the valid empty name
    // and gives cRDN 0.
    size_t n = CountElements(seq);
    info.cRDN = (DWORD)n;
    info.rgRDN = a.Array<CERT_RDN>(n);
    for (size_t i = 0; i < n; ++i) DecodeRdn(ExpectContents(seq, der::kSet), info.rgRDN[i], a);
}

// Checks that the element is a well-formed Name.
void CheckName(const Element& e) {
    if (e.tag != der::kSequence) Fail(CRYPT_E_ASN1_BADTAG);
    // Decoding is the check: a bad part ends in Fail, and the decoded copy goes away with the
    // scratch arena, so nothing is added to the caller's arena.
    Arena scratch;
    CERT_NAME_INFO info{};
    DecodeNameContents(e.contents, info, scratch);
}

void EncodeRdn(Writer& w, const CERT_RDN& rdn) {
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
    // The root is allocated before any of its parts, as in the other decoders; since these return
    // void, keep that order so the structure stays the first block the decoder places in the
    // arena.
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
    // Bounds the byte count, terminator included, to 32 bits before the multiplication in Alloc's
    // argument.
    if (n + 1 > UINT32_MAX / sizeof(WCHAR)) Fail(CRYPT_E_ASN1_LARGE);
    auto* w = static_cast<WCHAR*>(a.Alloc((n + 1) * sizeof(WCHAR)));
    // Each byte becomes one wide character without further decoding, so byte E9 turns into 00E9;
    // WriteWide reverses this. The loop fills n characters and leaves the last as Alloc returned
    // it.
    for (size_t i = 0; i < n; ++i) {
        if (c.data()[i] == 0) Fail(CRYPT_E_ASN1_CORRUPT);  // a NUL would cut the text short
        w[i] = c.data()[i];
    }
    return w;
}

void WriteWide(Writer& w, uint32_t tag, LPCWSTR s) {
    if (!s) Fail(E_INVALIDARG);
    std::vector<uint8_t> bytes;
    for (; *s; ++s) {
        // Only characters that fit one byte can be written: 00E9 goes out as E9, while 0100 is
        // refused rather than cut to 00.
        if (*s > 0xFF) Fail(CRYPT_E_INVALID_IA5_STRING);
        bytes.push_back((uint8_t)*s);
    }
    w.Add(tag, bytes);
}

void DecodeAltEntry(const Element& e, CERT_ALT_NAME_ENTRY& entry, Arena& a) {
    switch (e.tag) {
        case kCons0: {  // otherName [0] { type-id, [0] EXPLICIT value }
            Reader c = e.contents;
            auto* other = a.New<CERT_OTHER_NAME>();
            other->pszObjId = OidText(a, Expect(c, der::kOid));
            // The inner [0] is explicit, so its wrapper is dropped and just the one element within
            // is kept; EncodeAltEntry puts the wrapper back.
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
            // The name is stored undecoded, so its structure is checked here; otherwise a
            // malformed one would surface only when someone decoded the blob.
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
            CopyContents(a, entry.IPAddress, e.contents);
            return;
        case 0x88:
            entry.dwAltNameChoice = CERT_ALT_NAME_REGISTERED_ID;
            // The tag is implicit: the contents of 0x88 are the OID bytes directly, with no inner
            // OID header.
            entry.pszRegisteredID = OidText(a, e);
            return;
        default:  // x400Address and ediPartyName are not supported
            Fail(CRYPT_E_ASN1_BADTAG);
    }
}

void EncodeAltEntry(Writer& w, const CERT_ALT_NAME_ENTRY& entry) {
    switch (entry.dwAltNameChoice) {
        case CERT_ALT_NAME_OTHER_NAME:
            if (!entry.pOtherName) Fail(E_INVALIDARG);
            w.Begin(kCons0);
            WriteOid(w, entry.pOtherName->pszObjId);
            // The outer kCons0 marks the otherName choice and the inner one the explicit value, so
            // both Begin calls are needed although the tag is the same.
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
            CheckBlob(entry.IPAddress);
            w.Add(0x87, entry.IPAddress.pbData, entry.IPAddress.cbData);
            return;
        case CERT_ALT_NAME_REGISTERED_ID: WriteOid(w, entry.pszRegisteredID, 0x88); return;
        default: Fail(E_INVALIDARG);
    }
}

// GeneralNames contents. Inside other structures the list is never empty
// (SIZE (1..MAX)), so an absent list and an empty one cannot be confused.
void DecodeAltNames(Reader c, CERT_ALT_NAME_INFO& info, Arena& a, bool nonEmpty) {
    // DecodeAltName passes nonEmpty as false and accepts 30 00 with cAltEntry 0; the nested
    // callers pass true.
    size_t n = CountElements(c);
    if (nonEmpty && n == 0) Fail(CRYPT_E_ASN1_CORRUPT);
    info.cAltEntry = (DWORD)n;
    info.rgAltEntry = a.Array<CERT_ALT_NAME_ENTRY>(n);
    for (size_t i = 0; i < n; ++i) DecodeAltEntry(NextElement(c), info.rgAltEntry[i], a);
}

void EncodeAltNames(Writer& w, const CERT_ALT_NAME_INFO& info, uint32_t tag) {
    CheckArray(info.cAltEntry, info.rgAltEntry);
    w.Begin(tag);
    for (DWORD i = 0; i < info.cAltEntry; ++i) EncodeAltEntry(w, info.rgAltEntry[i]);
    w.End();
}

void DecodeAltName(const uint8_t* p, size_t n, Arena& a) {
    auto* info = a.New<CERT_ALT_NAME_INFO>();
    DecodeAltNames(Top(p, n, der::kSequence), *info, a, false);
}

void EncodeAltName(const void* pv, Writer& w) {
    EncodeAltNames(w, Info<CERT_ALT_NAME_INFO>(pv), der::kSequence);
}

// ---------------------------------------------------------------------------
// Key usage, basic constraints.

void DecodeKeyUsage(const uint8_t* p, size_t n, Arena& a) {
    auto* bits = a.New<CRYPT_BIT_BLOB>();
    Reader c = Top(p, n, der::kBitString);
    // Must come before the reads: with empty contents data()[0] would lie outside the value and
    // size() - 1 would wrap.
    CheckBitString(c);
    // The first byte counts the unused low bits of the last one. Contents 05 A0 give cUnusedBits
    // 5, cbData 1 and the single byte A0, which holds three bits, 101.
    bits->cUnusedBits = c.data()[0];
    bits->cbData = (DWORD)(c.size() - 1);
    bits->pbData = a.Copy(c.data() + 1, c.size() - 1);
}

void EncodeKeyUsage(const void* pv, Writer& w) { WriteBitString(w, Info<CRYPT_BIT_BLOB>(pv)); }

void DecodeBasicConstraints(const uint8_t* p, size_t n, Arena& a) {
    auto* bc = a.New<CERT_BASIC_CONSTRAINTS2_INFO>();
    Reader c = Top(p, n, der::kSequence);
    // Both fields are optional and their order is fixed, so an INTEGER placed before the BOOLEAN
    // leaves the BOOLEAN unread and ExpectEnd fails.
    if (NextTagIs(c, der::kBoolean)) {
        Reader b = ExpectContents(c, der::kBoolean);
        // DER: a value equal to the DEFAULT (FALSE) is left out.
        if (b.size() != 1 || b.data()[0] != 0xFF) Fail(CRYPT_E_ASN1_CORRUPT);
        bc->fCA = TRUE;
    }
    if (NextTagIs(c, der::kInteger)) {
        Reader v = ExpectContents(c, der::kInteger);
        CheckInteger(v);
        // A set top bit means a negative number, so 128 has to arrive as 00 80.
        if (v.data()[0] & 0x80) Fail(CRYPT_E_ASN1_CORRUPT);
        // Five bytes are allowed only with a leading zero: 00 FF FF FF FF fills the 32-bit field,
        // while 01 00 00 00 00 would lose its top byte in the loop below.
        if (v.size() > 5 || (v.size() == 5 && v.data()[0] != 0)) Fail(CRYPT_E_ASN1_LARGE);
        uint32_t len = 0;
        for (size_t i = 0; i < v.size(); ++i) len = (len << 8) | v.data()[i];
        // The flag tells a limit of zero apart from no limit.
        bc->fPathLenConstraint = TRUE;
        bc->dwPathLenConstraint = len;
    }
    ExpectEnd(c);
}

void EncodeBasicConstraints(const void* pv, Writer& w) {
    const auto& bc = Info<CERT_BASIC_CONSTRAINTS2_INFO>(pv);
    w.Begin(der::kSequence);
    // FALSE is the DEFAULT and is left out, since DER forbids writing it and
    // DecodeBasicConstraints would refuse it. A structure with neither flag becomes an empty
    // SEQUENCE.
    if (bc.fCA) w.Bool(true);
    if (bc.fPathLenConstraint) w.Uint(bc.dwPathLenConstraint);
    w.End();
}

// ---------------------------------------------------------------------------
// Certificate policies.

void DecodePolicies(const uint8_t* p, size_t n, Arena& a) {
    auto* info = a.New<CERT_POLICIES_INFO>();
    Reader c = Top(p, n, der::kSequence);
    size_t count = CountElements(c);
    info->cPolicyInfo = (DWORD)count;
    info->rgPolicyInfo = a.Array<CERT_POLICY_INFO>(count);
    for (size_t i = 0; i < count; ++i) {
        CERT_POLICY_INFO& pol = info->rgPolicyInfo[i];
        Reader pi = ExpectContents(c, der::kSequence);
        pol.pszPolicyIdentifier = OidText(a, Expect(pi, der::kOid));
        // Qualifiers are optional; when absent, the count and pointer stay as Array left them.
        if (pi.empty()) continue;
        Reader qs = ExpectContents(pi, der::kSequence);
        ExpectEnd(pi);
        size_t m = CountElements(qs);
        if (m == 0) Fail(CRYPT_E_ASN1_CORRUPT);  // SIZE (1..MAX)
        pol.cPolicyQualifier = (DWORD)m;
        pol.rgPolicyQualifier = a.Array<CERT_POLICY_QUALIFIER_INFO>(m);
        for (size_t j = 0; j < m; ++j) {
            CERT_POLICY_QUALIFIER_INFO& q = pol.rgPolicyQualifier[j];
            Reader qi = ExpectContents(qs, der::kSequence);
            q.pszPolicyQualifierId = OidText(a, Expect(qi, der::kOid));
            // The qualifier may be missing, and whatever element is present is kept whole because
            // its type depends on the qualifier id. ExpectEnd runs in both cases and refuses a
            // second one.
            if (!qi.empty()) CopyWhole(a, q.Qualifier, NextElement(qi));
            ExpectEnd(qi);
        }
    }
}

void EncodePolicies(const void* pv, Writer& w) {
    const auto& info = Info<CERT_POLICIES_INFO>(pv);
    CheckArray(info.cPolicyInfo, info.rgPolicyInfo);
    w.Begin(der::kSequence);
    for (DWORD i = 0; i < info.cPolicyInfo; ++i) {
        const CERT_POLICY_INFO& pol = info.rgPolicyInfo[i];
        CheckArray(pol.cPolicyQualifier, pol.rgPolicyQualifier);
        w.Begin(der::kSequence);
        WriteOid(w, pol.pszPolicyIdentifier);
        // An empty qualifier list must be left out altogether: DecodePolicies refuses a SEQUENCE
        // without entries.
        if (pol.cPolicyQualifier) {
            w.Begin(der::kSequence);
            for (DWORD j = 0; j < pol.cPolicyQualifier; ++j) {
                const CERT_POLICY_QUALIFIER_INFO& q = pol.rgPolicyQualifier[j];
                w.Begin(der::kSequence);
                WriteOid(w, q.pszPolicyQualifierId);
                CheckBlob(q.Qualifier);
                if (q.Qualifier.cbData) WriteElement(w, q.Qualifier.pbData, q.Qualifier.cbData);
                w.End();
            }
            w.End();
        }
        w.End();
    }
    w.End();
}

// ---------------------------------------------------------------------------
// CRL distribution points.

void DecodeDistPoints(const uint8_t* p, size_t n, Arena& a) {
    auto* info = a.New<CRL_DIST_POINTS_INFO>();
    Reader c = Top(p, n, der::kSequence);
    size_t count = CountElements(c);
    info->cDistPoint = (DWORD)count;
    info->rgDistPoint = a.Array<CRL_DIST_POINT>(count);
    for (size_t i = 0; i < count; ++i) {
        CRL_DIST_POINT& dp = info->rgDistPoint[i];
        // The three optional parts are tried in tag order [0], [1], [2]; one that is out of order
        // or unknown is left over and stops at ExpectEnd.
        Reader d = ExpectContents(c, der::kSequence);
        if (NextTagIs(d, kCons0)) {  // distributionPoint [0] EXPLICIT CHOICE
            Reader name = ExpectContents(d, kCons0);
            // The explicit [0] holds exactly one choice, and that choice again uses [0] or [1]: A0
            // .. A0 .. is a full name, A0 .. A1 .. a single RDN.
            Element choice = NextElement(name);
            ExpectEnd(name);
            if (choice.tag == kCons0) {
                dp.DistPointName.dwDistPointNameChoice = CRL_DIST_POINT_FULL_NAME;
                DecodeAltNames(choice.contents, dp.DistPointName.FullName, a, true);
            } else if (choice.tag == kCons1) {
                // The RDN is decoded only to check it; the scratch arena and rdn are dropped, and
                // the encoded form is what the structure keeps.
                Arena scratch;
                CERT_RDN rdn{};
                DecodeRdn(choice.contents, rdn, scratch);
                dp.DistPointName.dwDistPointNameChoice = CRL_DIST_POINT_ISSUER_RDN_NAME;
                CopyWhole(a, dp.DistPointName.IssuerRDN, choice);
                // The implicit tag and the SET tag are one byte each and the length does not
                // change, so A1 0C .. becomes 31 0C .. in place. The change is made in the arena
                // copy, not in the input.
                dp.DistPointName.IssuerRDN.pbData[0] = der::kSet;  // kept as a plain SET
            } else {
                Fail(CRYPT_E_ASN1_BADTAG);
            }
        }
        if (NextTagIs(d, kCtx1)) {  // reasons [1] IMPLICIT BIT STRING
            Reader bits = ExpectContents(d, kCtx1);
            CheckBitString(bits);
            // A lone unused-bits byte would give cbData 0, which EncodeDistPoints takes as no
            // reasons field, so the two could not be told apart.
            if (bits.size() == 1) Fail(CRYPT_E_ASN1_CORRUPT);  // no reason at all
            dp.ReasonFlags.cUnusedBits = bits.data()[0];
            dp.ReasonFlags.cbData = (DWORD)(bits.size() - 1);
            dp.ReasonFlags.pbData = a.Copy(bits.data() + 1, bits.size() - 1);
        }
        if (NextTagIs(d, kCons2)) DecodeAltNames(ExpectContents(d, kCons2), dp.CRLIssuer, a, true);
        ExpectEnd(d);
    }
}

void EncodeDistPoints(const void* pv, Writer& w) {
    const auto& info = Info<CRL_DIST_POINTS_INFO>(pv);
    CheckArray(info.cDistPoint, info.rgDistPoint);
    w.Begin(der::kSequence);
    for (DWORD i = 0; i < info.cDistPoint; ++i) {
        const CRL_DIST_POINT& dp = info.rgDistPoint[i];
        w.Begin(der::kSequence);
        // CRL_DIST_POINT_NO_NAME leaves out [0] entirely; an empty [0] would hold no choice for
        // DecodeDistPoints to read.
        switch (dp.DistPointName.dwDistPointNameChoice) {
            case CRL_DIST_POINT_NO_NAME: break;
            case CRL_DIST_POINT_FULL_NAME:
                w.Begin(kCons0);
                EncodeAltNames(w, dp.DistPointName.FullName, kCons0);
                w.End();
                break;
            case CRL_DIST_POINT_ISSUER_RDN_NAME: {
                const CRYPT_DER_BLOB& rdn = dp.DistPointName.IssuerRDN;
                // The size and pointer tests come first so that reading byte 0 is valid; a blob
                // that does not start as a SET cannot be retagged as [1].
                if (rdn.cbData == 0 || !rdn.pbData || rdn.pbData[0] != der::kSet) Fail(E_INVALIDARG);
                // The tag is changed in a copy because the caller's structure is const: 31 0C ..
                // goes out as A1 0C ..
                std::vector<uint8_t> bytes(rdn.pbData, rdn.pbData + rdn.cbData);
                bytes[0] = (uint8_t)kCons1;
                w.Begin(kCons0);
                WriteElement(w, bytes.data(), (DWORD)bytes.size());
                w.End();
                break;
            }
            default: Fail(E_INVALIDARG);
        }
        // DecodeDistPoints refuses an empty reasons or issuer field, so a size or count of zero
        // leaves the field out.
        if (dp.ReasonFlags.cbData) WriteBitString(w, dp.ReasonFlags, kCtx1);
        if (dp.CRLIssuer.cAltEntry) EncodeAltNames(w, dp.CRLIssuer, kCons2);
        w.End();
    }
    w.End();
}

// ---------------------------------------------------------------------------
// Authority key identifier, authority information access, extended key usage.

void DecodeAuthorityKeyId(const uint8_t* p, size_t n, Arena& a) {
    auto* info = a.New<CERT_AUTHORITY_KEY_ID2_INFO>();
    Reader c = Top(p, n, der::kSequence);
    if (NextTagIs(c, kCtx0)) {
        Reader k = ExpectContents(c, kCtx0);
        // An empty key id would be indistinguishable from an absent one, as EncodeAuthorityKeyId
        // goes by cbData.
        if (k.empty()) Fail(CRYPT_E_ASN1_CORRUPT);
        CopyContents(a, info->KeyId, k);
    }
    if (NextTagIs(c, kCons1)) DecodeAltNames(ExpectContents(c, kCons1), info->AuthorityCertIssuer, a, true);
    // The tag is implicit, so these are bare INTEGER contents and get the same check and reversal
    // as a tagged INTEGER.
    if (NextTagIs(c, kCtx2)) CopyInteger(a, info->AuthorityCertSerialNumber, ExpectContents(c, kCtx2));
    ExpectEnd(c);
}

void EncodeAuthorityKeyId(const void* pv, Writer& w) {
    const auto& info = Info<CERT_AUTHORITY_KEY_ID2_INFO>(pv);
    CheckBlob(info.KeyId);
    w.Begin(der::kSequence);
    if (info.KeyId.cbData) w.Add(kCtx0, info.KeyId.pbData, info.KeyId.cbData);
    if (info.AuthorityCertIssuer.cAltEntry) EncodeAltNames(w, info.AuthorityCertIssuer, kCons1);
    if (info.AuthorityCertSerialNumber.cbData) WriteIntegerBlob(w, info.AuthorityCertSerialNumber, kCtx2);
    w.End();
}

void DecodeInfoAccess(const uint8_t* p, size_t n, Arena& a) {
    auto* info = a.New<CERT_AUTHORITY_INFO_ACCESS>();
    Reader c = Top(p, n, der::kSequence);
    size_t count = CountElements(c);
    info->cAccDescr = (DWORD)count;
    info->rgAccDescr = a.Array<CERT_ACCESS_DESCRIPTION>(count);
    for (size_t i = 0; i < count; ++i) {
        Reader ad = ExpectContents(c, der::kSequence);
        info->rgAccDescr[i].pszAccessMethod = OidText(a, Expect(ad, der::kOid));
        // The location is a general name whose tag tells its kind, so it is taken without a tag
        // check here; DecodeAltEntry decides on it once the pair is known to end.
        Element loc = NextElement(ad);
        ExpectEnd(ad);
        DecodeAltEntry(loc, info->rgAccDescr[i].AccessLocation, a);
    }
}

void EncodeInfoAccess(const void* pv, Writer& w) {
    const auto& info = Info<CERT_AUTHORITY_INFO_ACCESS>(pv);
    CheckArray(info.cAccDescr, info.rgAccDescr);
    w.Begin(der::kSequence);
    for (DWORD i = 0; i < info.cAccDescr; ++i) {
        w.Begin(der::kSequence);
        WriteOid(w, info.rgAccDescr[i].pszAccessMethod);
        EncodeAltEntry(w, info.rgAccDescr[i].AccessLocation);
        w.End();
    }
    w.End();
}

void DecodeEnhancedKeyUsage(const uint8_t* p, size_t n, Arena& a) {
    auto* usage = a.New<CTL_USAGE>();
    Reader c = Top(p, n, der::kSequence);
    size_t count = CountElements(c);
    usage->cUsageIdentifier = (DWORD)count;
    usage->rgpszUsageIdentifier = a.Array<LPSTR>(count);
    for (size_t i = 0; i < count; ++i) usage->rgpszUsageIdentifier[i] = OidText(a, Expect(c, der::kOid));
}

void EncodeEnhancedKeyUsage(const void* pv, Writer& w) {
    const auto& usage = Info<CTL_USAGE>(pv);
    CheckArray(usage.cUsageIdentifier, usage.rgpszUsageIdentifier);
    w.Begin(der::kSequence);
    for (DWORD i = 0; i < usage.cUsageIdentifier; ++i) WriteOid(w, usage.rgpszUsageIdentifier[i]);
    w.End();
}

// ---------------------------------------------------------------------------
// Containers: SEQUENCE OF ANY, ContentInfo, OCSPResponse.

void DecodeSequenceOfAny(const uint8_t* p, size_t n, Arena& a) {
    auto* seq = a.New<CRYPT_SEQUENCE_OF_ANY>();
    Reader c = Top(p, n, der::kSequence);
    size_t count = CountElements(c);
    seq->cValue = (DWORD)count;
    seq->rgValue = a.Array<CRYPT_DER_BLOB>(count);
    // Elements keep their headers and are not decoded further, so rgValue can hold mixed types and
    // be written back by WriteElement.
    for (size_t i = 0; i < count; ++i) CopyWhole(a, seq->rgValue[i], NextElement(c));
}

void EncodeSequenceOfAny(const void* pv, Writer& w) {
    const auto& seq = Info<CRYPT_SEQUENCE_OF_ANY>(pv);
    CheckArray(seq.cValue, seq.rgValue);
    w.Begin(der::kSequence);
    for (DWORD i = 0; i < seq.cValue; ++i) WriteElement(w, seq.rgValue[i].pbData, seq.rgValue[i].cbData);
    w.End();
}

void DecodeContentInfo(const uint8_t* p, size_t n, Arena& a) {
    auto* ci = a.New<CRYPT_CONTENT_INFO>();
    Reader c = Top(p, n, der::kSequence);
    ci->pszObjId = OidText(a, Expect(c, der::kOid));
    // Content is optional. Its explicit [0] must hold exactly one element, which is stored with
    // its own header but without the wrapper.
    if (!c.empty()) {
        Reader wrap = ExpectContents(c, kCons0);
        Element content = NextElement(wrap);
        ExpectEnd(wrap);
        CopyWhole(a, ci->Content, content);
    }
    ExpectEnd(c);
}

void EncodeContentInfo(const void* pv, Writer& w) {
    const auto& ci = Info<CRYPT_CONTENT_INFO>(pv);
    CheckBlob(ci.Content);
    w.Begin(der::kSequence);
    WriteOid(w, ci.pszObjId);
    // Size zero means no content, and then the [0] is left out too; an empty wrapper would hold no
    // element for DecodeContentInfo to read.
    if (ci.Content.cbData) {
        w.Begin(kCons0);
        WriteElement(w, ci.Content.pbData, ci.Content.cbData);
        w.End();
    }
    w.End();
}

void DecodeOcspResponse(const uint8_t* p, size_t n, Arena& a) {
    auto* info = a.New<OCSP_RESPONSE_INFO>();
    Reader c = Top(p, n, der::kSequence);
    int32_t status = IntegerToInt32(ExpectContents(c, der::kEnumerated));
    // dwStatus is unsigned, so a status of -1 would otherwise be stored as 4294967295.
    if (status < 0) Fail(CRYPT_E_ASN1_CORRUPT);
    info->dwStatus = (DWORD)status;
    // A response may consist of the status alone. When present, the rest sits in [0] around a
    // SEQUENCE of OID and OCTET STRING, and each level is checked for leftovers.
    if (!c.empty()) {
        Reader wrap = ExpectContents(c, kCons0);
        Reader bytes = ExpectContents(wrap, der::kSequence);
        ExpectEnd(wrap);
        info->pszObjId = OidText(a, Expect(bytes, der::kOid));
        CopyContents(a, info->Value, ExpectContents(bytes, der::kOctetString));
        ExpectEnd(bytes);
    }
    ExpectEnd(c);
}

void EncodeOcspResponse(const void* pv, Writer& w) {
    const auto& info = Info<OCSP_RESPONSE_INFO>(pv);
    // WriteInt32 gets a signed value: 0x80000000 would turn negative in the cast, and
    // DecodeOcspResponse would refuse it.
    if (info.dwStatus > INT32_MAX) Fail(E_INVALIDARG);
    CheckBlob(info.Value);
    w.Begin(der::kSequence);
    WriteInt32(w, (int32_t)info.dwStatus, der::kEnumerated);
    // pszObjId alone decides whether the [0] part is written; an empty Value with an id still
    // gives an empty OCTET STRING.
    if (info.pszObjId) {
        w.Begin(kCons0);
        w.Begin(der::kSequence);
        WriteOid(w, info.pszObjId);
        w.Add(der::kOctetString, info.Value.pbData, info.Value.cbData);
        w.End();
        w.End();
    }
    w.End();
}

// ---------------------------------------------------------------------------
// Single values.

void DecodeOctetString(const uint8_t* p, size_t n, Arena& a) {
    auto* b = a.New<CRYPT_DATA_BLOB>();
    CopyContents(a, *b, Top(p, n, der::kOctetString));
}

void EncodeOctetString(const void* pv, Writer& w) {
    const auto& b = Info<CRYPT_DATA_BLOB>(pv);
    CheckBlob(b);
    w.Add(der::kOctetString, b.pbData, b.cbData);
}

void DecodeMultiByteInteger(const uint8_t* p, size_t n, Arena& a) {
    auto* b = a.New<CRYPT_INTEGER_BLOB>();
    CopyInteger(a, *b, Top(p, n, der::kInteger));
}

void EncodeMultiByteInteger(const void* pv, Writer& w) { WriteIntegerBlob(w, Info<CRYPT_INTEGER_BLOB>(pv)); }

void DecodeEnumerated(const uint8_t* p, size_t n, Arena& a) {
    auto* v = a.New<int>();
    *v = IntegerToInt32(Top(p, n, der::kEnumerated));
}

void EncodeEnumerated(const void* pv, Writer& w) { WriteInt32(w, Info<int>(pv), der::kEnumerated); }

void DecodeInt(const uint8_t* p, size_t n, Arena& a) {
    auto* v = a.New<int>();
    *v = IntegerToInt32(Top(p, n, der::kInteger));
}

void EncodeInt(const void* pv, Writer& w) { WriteInt32(w, Info<int>(pv), der::kInteger); }

void DecodeUtcTime(const uint8_t* p, size_t n, Arena& a) {
    auto* ft = a.New<FILETIME>();
    *ft = ParseUtcTime(Top(p, n, der::kUtcTime));
}

// Unlike EncodeChoiceOfTime this has no fallback form, so a date outside the UTCTime years is left
// to FormatUtcTime.
void EncodeUtcTime(const void* pv, Writer& w) { w.Add(der::kUtcTime, FormatUtcTime(Info<FILETIME>(pv))); }

void DecodeChoiceOfTime(const uint8_t* p, size_t n, Arena& a) {
    auto* ft = a.New<FILETIME>();
    // Top accepts one tag only, so the element is opened with Single and the tag picks the parser.
    Element e = Single(p, n);
    if (e.tag == der::kUtcTime)
        *ft = ParseUtcTime(e.contents);
    else if (e.tag == der::kGeneralizedTime)
        *ft = ParseGeneralizedTime(e.contents);
    else
        Fail(CRYPT_E_ASN1_BADTAG);
}

// RFC 5280: UTCTime for 1950 through 2049, GeneralizedTime otherwise. A time
// with a fraction of a second is written as GeneralizedTime with the fraction,
// as a UTCTime cannot hold it and the time would change.
void EncodeChoiceOfTime(const void* pv, Writer& w) {
    const FILETIME& ft = Info<FILETIME>(pv);
    // The high half is widened before the shift, as shifting a 32-bit value by 32 would not work.
    // FILETIME counts 100-nanosecond ticks, so 10000000 make a second; half a second past leaves a
    // remainder of 5000000 and rules out UTCTime.
    uint64_t ticks = ((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
    if (FitsUtcTime(ft) && ticks % 10000000ull == 0)
        w.Add(der::kUtcTime, FormatUtcTime(ft));
    else
        w.Add(der::kGeneralizedTime, FormatGeneralizedTime(ft));
}

// The invalidity date is a GeneralizedTime (RFC 5280); either form is read.
void EncodeGeneralizedTime(const void* pv, Writer& w) {
    // Applies no range test: a whole-second date in 2020, a UTCTime in EncodeChoiceOfTime, is
    // still a GeneralizedTime here.
    w.Add(der::kGeneralizedTime, FormatGeneralizedTime(Info<FILETIME>(pv)));
}

// ---------------------------------------------------------------------------
// The table.

const TypeCodec kNameValue{DecodeNameValue, EncodeNameValue};
const TypeCodec kName{DecodeName, EncodeName};
const TypeCodec kAltName{DecodeAltName, EncodeAltName};
const TypeCodec kKeyUsage{DecodeKeyUsage, EncodeKeyUsage};
const TypeCodec kBasicConstraints{DecodeBasicConstraints, EncodeBasicConstraints};
const TypeCodec kPolicies{DecodePolicies, EncodePolicies};
const TypeCodec kUtcTime{DecodeUtcTime, EncodeUtcTime};
const TypeCodec kOctetString{DecodeOctetString, EncodeOctetString};
const TypeCodec kMultiByteInteger{DecodeMultiByteInteger, EncodeMultiByteInteger};
const TypeCodec kEnumerated{DecodeEnumerated, EncodeEnumerated};
const TypeCodec kChoiceOfTime{DecodeChoiceOfTime, EncodeChoiceOfTime};
const TypeCodec kAuthorityKeyId{DecodeAuthorityKeyId, EncodeAuthorityKeyId};
const TypeCodec kInfoAccess{DecodeInfoAccess, EncodeInfoAccess};
const TypeCodec kContentInfo{DecodeContentInfo, EncodeContentInfo};
const TypeCodec kSequenceOfAny{DecodeSequenceOfAny, EncodeSequenceOfAny};
const TypeCodec kDistPoints{DecodeDistPoints, EncodeDistPoints};
const TypeCodec kEnhancedKeyUsage{DecodeEnhancedKeyUsage, EncodeEnhancedKeyUsage};
const TypeCodec kOcspResponse{DecodeOcspResponse, EncodeOcspResponse};
const TypeCodec kCrlNumber{DecodeInt, EncodeInt};
// Shares its decoder with kChoiceOfTime but not its encoder, so a UTCTime read through it is
// written back as a GeneralizedTime.
const TypeCodec kInvalidityDate{DecodeChoiceOfTime, EncodeGeneralizedTime};

struct OidType {
    const char* oid;
    const TypeCodec* codec;
};
// Several OIDs may point to one codec, as both alternative name OIDs do; entries hold addresses,
// so the constants must be defined above.
const OidType kOidTypes[] = {
    {szOID_SUBJECT_KEY_IDENTIFIER, &kOctetString},
    {szOID_KEY_USAGE, &kKeyUsage},
    {szOID_SUBJECT_ALT_NAME2, &kAltName},
    {szOID_ISSUER_ALT_NAME2, &kAltName},
    {szOID_BASIC_CONSTRAINTS2, &kBasicConstraints},
    {szOID_CRL_NUMBER, &kCrlNumber},
    {szOID_CRL_REASON_CODE, &kEnumerated},
    {szOID_INVALIDITY_DATE, &kInvalidityDate},
    {szOID_CRL_DIST_POINTS, &kDistPoints},
    {szOID_CERT_POLICIES, &kPolicies},
    {szOID_AUTHORITY_KEY_IDENTIFIER2, &kAuthorityKeyId},
    {szOID_ENHANCED_KEY_USAGE, &kEnhancedKeyUsage},
    {szOID_AUTHORITY_INFO_ACCESS, &kInfoAccess},
    {szOID_RSA_signingTime, &kUtcTime},
};

}  // namespace

const TypeCodec* FindType(StructType type) {
    // An OID takes precedence over the number, and an unknown OID returns null without trying the
    // switch.
    if (type.oid) {
        for (const OidType& t : kOidTypes)
            if (std::strcmp(t.oid, type.oid) == 0) return t.codec;
        return nullptr;
    }
    switch (type.number) {
        case 6: return &kNameValue;
        case 7: return &kName;
        case 12: return &kAltName;
        case 14: return &kKeyUsage;
        case 15: return &kBasicConstraints;
        case 16: return &kPolicies;
        case 17: return &kUtcTime;
        case 25: return &kOctetString;
        case 26: return &kKeyUsage;  // X509_BITS: the same BIT STRING
        case 28: return &kMultiByteInteger;
        case 29: return &kEnumerated;
        case 30: return &kChoiceOfTime;
        case 31: return &kAuthorityKeyId;
        case 32: return &kInfoAccess;
        case 33: return &kContentInfo;
        case 34: return &kSequenceOfAny;
        case 35: return &kDistPoints;
        case 36: return &kEnhancedKeyUsage;
        case 67: return &kOcspResponse;
        default: return nullptr;
    }
}

}  // namespace codec
