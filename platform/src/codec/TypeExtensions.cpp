// Structure types of certificate and CRL extensions: key usage, basic
// constraints, policies, CRL distribution points, authority key identifier,
// authority information access, extended key usage.
#include "codec/TypeSupport.h"

namespace codec::types {

// ---------------------------------------------------------------------------
// Key usage, basic constraints.

void DecodeKeyUsage(const uint8_t* p, size_t n, Arena& a) {
    auto* bits = a.New<CRYPT_BIT_BLOB>();
    Reader c = Top(p, n, der::kBitString);
    CheckBitString(c);
    // CheckBitString has made sure of at least one byte, so this read is in range and size() - 1
    // cannot wrap. Contents 05 A0 give 5 unused bits and the single data byte A0.
    bits->cUnusedBits = c.data()[0];
    bits->cbData = (DWORD)(c.size() - 1);
    bits->pbData = a.Copy(c.data() + 1, c.size() - 1);
}

void EncodeKeyUsage(const void* pv, Writer& w) { WriteBitString(w, Info<CRYPT_BIT_BLOB>(pv)); }

void DecodeBasicConstraints(const uint8_t* p, size_t n, Arena& a) {
    auto* bc = a.New<CERT_BASIC_CONSTRAINTS2_INFO>();
    Reader c = Top(p, n, der::kSequence);
    // Both fields are optional and come in a fixed order. An integer ahead of the boolean would
    // leave the boolean unread for ExpectEnd to refuse.
    if (NextTagIs(c, der::kBoolean)) {
        Reader b = ExpectContents(c, der::kBoolean);
        // DER: a value equal to the DEFAULT (FALSE) is left out.
        if (b.size() != 1 || b.data()[0] != 0xFF) Fail(CRYPT_E_ASN1_CORRUPT);
        bc->fCA = TRUE;
    }
    if (NextTagIs(c, der::kInteger)) {
        Reader v = ExpectContents(c, der::kInteger);
        CheckInteger(v);
        // A set top bit means a negative number, which a path length cannot be.
        if (v.data()[0] & 0x80) Fail(CRYPT_E_ASN1_CORRUPT);
        // Five bytes are allowed only with a leading zero, which keeps large values positive: 00
        // FF FF FF FF is 4294967295 and still fits in 32 bits.
        if (v.size() > 5 || (v.size() == 5 && v.data()[0] != 0)) Fail(CRYPT_E_ASN1_LARGE);
        uint32_t len = 0;
        // Big-endian bytes are shifted in from the left: 01 2C gives 1, then 1 << 8 | 0x2C = 300.
        for (size_t i = 0; i < v.size(); ++i) len = (len << 8) | v.data()[i];
        bc->fPathLenConstraint = TRUE;
        bc->dwPathLenConstraint = len;
    }
    ExpectEnd(c);
}

void EncodeBasicConstraints(const void* pv, Writer& w) {
    const auto& bc = Info<CERT_BASIC_CONSTRAINTS2_INFO>(pv);
    w.Begin(der::kSequence);
    // FALSE is the default and DER leaves defaults out, so it is never written. The decoder
    // refuses an encoded FALSE.
    if (bc.fCA) w.Bool(true);
    // The flag decides, not the number: a limit of 0 is meaningful and has to be written.
    if (bc.fPathLenConstraint) w.Uint(bc.dwPathLenConstraint);
    w.End();
}

// ---------------------------------------------------------------------------
// Certificate policies.

void DecodePolicies(const uint8_t* p, size_t n, Arena& a) {
    auto* info = a.New<CERT_POLICIES_INFO>();
    Reader c = Top(p, n, der::kSequence);
    // Counting on a copy of the reader lets the array be sized before the policies are read from
    // c.
    size_t count = CountElements(c);
    info->cPolicyInfo = (DWORD)count;
    info->rgPolicyInfo = a.Array<CERT_POLICY_INFO>(count);
    for (size_t i = 0; i < count; ++i) {
        CERT_POLICY_INFO& pol = info->rgPolicyInfo[i];
        Reader pi = ExpectContents(c, der::kSequence);
        pol.pszPolicyIdentifier = OidText(a, Expect(pi, der::kOid));
        // A policy without qualifiers ends after its OID.
        if (pi.empty()) continue;
        Reader qs = ExpectContents(pi, der::kSequence);
        // qs is a separate reader over the inner contents, so pi can be checked for leftovers
        // before the qualifiers are read.
        ExpectEnd(pi);
        size_t m = CountElements(qs);
        if (m == 0) Fail(CRYPT_E_ASN1_CORRUPT);  // SIZE (1..MAX)
        pol.cPolicyQualifier = (DWORD)m;
        pol.rgPolicyQualifier = a.Array<CERT_POLICY_QUALIFIER_INFO>(m);
        for (size_t j = 0; j < m; ++j) {
            CERT_POLICY_QUALIFIER_INFO& q = pol.rgPolicyQualifier[j];
            Reader qi = ExpectContents(qs, der::kSequence);
            q.pszPolicyQualifierId = OidText(a, Expect(qi, der::kOid));
            // The qualifier value may have any type, so it is kept whole, header included. It may
            // also be missing, which leaves Qualifier unset.
            if (!qi.empty()) CopyWhole(a, q.Qualifier, NextElement(qi));
            ExpectEnd(qi);
        }
    }
}

void EncodePolicies(const void* pv, Writer& w) {
    const auto& info = Info<CERT_POLICIES_INFO>(pv);
    // The count and pointer come from the caller and are checked before the loop indexes the
    // array; the inner qualifier array gets the same check for each policy.
    CheckArray(info.cPolicyInfo, info.rgPolicyInfo);
    w.Begin(der::kSequence);
    for (DWORD i = 0; i < info.cPolicyInfo; ++i) {
        const CERT_POLICY_INFO& pol = info.rgPolicyInfo[i];
        CheckArray(pol.cPolicyQualifier, pol.rgPolicyQualifier);
        w.Begin(der::kSequence);
        WriteOid(w, pol.pszPolicyIdentifier);
        // With no qualifiers the inner SEQUENCE is left out, because the decoder refuses an empty
        // one.
        if (pol.cPolicyQualifier) {
            w.Begin(der::kSequence);
            for (DWORD j = 0; j < pol.cPolicyQualifier; ++j) {
                const CERT_POLICY_QUALIFIER_INFO& q = pol.rgPolicyQualifier[j];
                w.Begin(der::kSequence);
                WriteOid(w, q.pszPolicyQualifierId);
                CheckBlob(q.Qualifier);
                // The test is needed because WriteElement fails on an empty blob, while a
                // qualifier without a value is allowed.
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
        Reader d = ExpectContents(c, der::kSequence);
        // The three fields of a point are optional and are tried in tag order. One that is
        // repeated or out of order stays unread and fails at ExpectEnd.
        if (NextTagIs(d, kCons0)) {  // distributionPoint [0] EXPLICIT CHOICE
            Reader name = ExpectContents(d, kCons0);
            Element choice = NextElement(name);
            ExpectEnd(name);
            // The wrapper is explicit but the choice inside it is implicit: its tag stands in for
            // the SEQUENCE or SET tag, so the contents go straight to the list or RDN decoder.
            if (choice.tag == kCons0) {
                dp.DistPointName.dwDistPointNameChoice = CRL_DIST_POINT_FULL_NAME;
                DecodeAltNames(choice.contents, dp.DistPointName.FullName, a, true);
            } else if (choice.tag == kCons1) {
                // The RDN is decoded only to check it. The result lives in a scratch arena that
                // goes away with this block, while the caller receives the encoded bytes.
                Arena scratch;
                CERT_RDN rdn{};
                DecodeRdn(choice.contents, rdn, scratch);
                dp.DistPointName.dwDistPointNameChoice = CRL_DIST_POINT_ISSUER_RDN_NAME;
                CopyWhole(a, dp.DistPointName.IssuerRDN, choice);
                // Must follow CopyWhole, since it changes the copy in the arena and not the input.
                // Replacing the tag byte is enough, as the length and contents are the same under
                // either tag. EncodeDistPoints makes the opposite swap.
                dp.DistPointName.IssuerRDN.pbData[0] = der::kSet;  // kept as a plain SET
            } else {
                Fail(CRYPT_E_ASN1_BADTAG);
            }
        }
        if (NextTagIs(d, kCtx1)) {  // reasons [1] IMPLICIT BIT STRING
            Reader bits = ExpectContents(d, kCtx1);
            CheckBitString(bits);
            // Refusing an empty set of reasons keeps cbData == 0 free to mean that the field is
            // absent, which is how the encoder reads it.
            if (bits.size() == 1) Fail(CRYPT_E_ASN1_CORRUPT);  // no reason at all
            dp.ReasonFlags.cUnusedBits = bits.data()[0];
            dp.ReasonFlags.cbData = (DWORD)(bits.size() - 1);
            dp.ReasonFlags.pbData = a.Copy(bits.data() + 1, bits.size() - 1);
        }
        // The last argument refuses an empty list, so cAltEntry == 0 can only mean that there is
        // no CRL issuer.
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
        switch (dp.DistPointName.dwDistPointNameChoice) {
            case CRL_DIST_POINT_NO_NAME: break;
            case CRL_DIST_POINT_FULL_NAME:
                w.Begin(kCons0);
                // Two nested [0] tags are intended: the outer one wraps the choice, and this inner
                // one replaces the list's SEQUENCE tag.
                EncodeAltNames(w, dp.DistPointName.FullName, kCons0);
                w.End();
                break;
            case CRL_DIST_POINT_ISSUER_RDN_NAME: {
                const CRYPT_DER_BLOB& rdn = dp.DistPointName.IssuerRDN;
                // The length and pointer are tested before the first byte is read. That byte must
                // be the SET tag, the form in which the decoder stores the RDN.
                if (rdn.cbData == 0 || !rdn.pbData || rdn.pbData[0] != der::kSet) Fail(E_INVALIDARG);
                // The tag is changed in a copy because the caller's structure is const.
                // WriteElement then checks that the blob is one complete element.
                std::vector<uint8_t> bytes(rdn.pbData, rdn.pbData + rdn.cbData);
                bytes[0] = (uint8_t)kCons1;
                w.Begin(kCons0);
                WriteElement(w, bytes.data(), (DWORD)bytes.size());
                w.End();
                break;
            }
            default: Fail(E_INVALIDARG);
        }
        // A zero length in the reasons or the issuer list means the field is absent, so nothing is
        // written for it.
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
    // All three fields are optional, so an empty SEQUENCE decodes with none of them set.
    if (NextTagIs(c, kCtx0)) {
        Reader k = ExpectContents(c, kCtx0);
        // An empty key identifier is refused because the encoder takes cbData == 0 as absent and
        // would drop it.
        if (k.empty()) Fail(CRYPT_E_ASN1_CORRUPT);
        CopyContents(a, info->KeyId, k);
    }
    if (NextTagIs(c, kCons1)) DecodeAltNames(ExpectContents(c, kCons1), info->AuthorityCertIssuer, a, true);
    if (NextTagIs(c, kCtx2)) CopyInteger(a, info->AuthorityCertSerialNumber, ExpectContents(c, kCtx2));
    ExpectEnd(c);
}

void EncodeAuthorityKeyId(const void* pv, Writer& w) {
    const auto& info = Info<CERT_AUTHORITY_KEY_ID2_INFO>(pv);
    // Only KeyId is checked here, since it goes directly to the writer. EncodeAltNames and
    // WriteIntegerBlob check their own input.
    CheckBlob(info.KeyId);
    w.Begin(der::kSequence);
    if (info.KeyId.cbData) w.Add(kCtx0, info.KeyId.pbData, info.KeyId.cbData);
    if (info.AuthorityCertIssuer.cAltEntry) EncodeAltNames(w, info.AuthorityCertIssuer, kCons1);
    // Without this test a missing serial number would be written as 0, because WriteIntegerBlob
    // turns an empty blob into a zero byte.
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
        // The location is a general name whose tag tells its kind, so it is read without expecting
        // a tag. DecodeAltEntry sorts out the kinds and refuses those it does not support.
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
        // The location is written under its own context tag, with no wrapper around it.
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
    // CountElements accepts any tag, so this is where an element that is not an OID fails.
    for (size_t i = 0; i < count; ++i) usage->rgpszUsageIdentifier[i] = OidText(a, Expect(c, der::kOid));
}

void EncodeEnhancedKeyUsage(const void* pv, Writer& w) {
    const auto& usage = Info<CTL_USAGE>(pv);
    CheckArray(usage.cUsageIdentifier, usage.rgpszUsageIdentifier);
    w.Begin(der::kSequence);
    // A null entry in the array fails in OidFromText with the OID format error.
    for (DWORD i = 0; i < usage.cUsageIdentifier; ++i) WriteOid(w, usage.rgpszUsageIdentifier[i]);
    w.End();
}

}  // namespace codec::types
