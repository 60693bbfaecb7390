// The SignerInfo record's codec: its clearing, its writing (the original
// element while it is unchanged) and its strict reading.
#include "cms/records/SignerInfo.h"

#include "cms/records/CmsDer.h"
#include "utils/ResultCodes.h"

using namespace CmsDer;

// Turns a signer record into DER and back. DecodeBuffer clears the record, reads its elements in
// their fixed order and stores the whole input in original_ only once they have all been accepted.
// EncodeBuffer returns that stored copy when there is one and builds the element from the fields
// otherwise, so a field changed after a successful decode does not show in the output. A decode
// that fails leaves the record cleared, with no half-read fields behind.
SignerInfo::~SignerInfo() = default;

void SignerInfo::Clear() {
    version = 1;
    signerIdentifier.Clear();
    digestAlgorithm.Clear();
    signatureAlgorithm.Clear();
    signature.Clear();
    signedAttributes_.DestroyAll();
    unsignedAttributes_.DestroyAll();
    signedElement_.Clear();
    unsignedElement_.Clear();
    original_.Clear();
    // Emptied after the attribute records, because ComputeDigest constructs some of those records
    // from pointers to the objects owned here.
    made_.clear();
}

void SignerInfo::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    static const char* kWhere = "SignerInfo::EncodeBuffer";
    if (!original_.IsEmpty()) {
        Output(status, original_, buffer, length, kWhere);
        return;
    }
    StatusHolder inner;
    Bytes contents;
    {
        der::Writer v;
        v.Uint(version);
        Append(contents, v.Take());
    }
    Utils::Encodable* fields[] = {&signerIdentifier, &digestAlgorithm};
    for (auto* f : fields) {
        Utils::ByteArray b;
        f->Encode(&inner, b);
        if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
        Append(contents, b);
    }
    // Joins the encoded records in their stored order under one context tag, which stands in place
    // of the SET tag (IMPLICIT). It does not sort: DER order must already have been set by
    // SortRecords. When it returns false the cause is in `inner` and `contents` has not been
    // touched.
    auto appendSet = [&](uint8_t tag, const Utils::GenericVector<Attribute>& attrs) -> bool {
        Bytes set;
        for (Attribute* a : attrs) {
            Utils::ByteArray b;
            a->Encode(&inner, b);
            if (!StatusInfo::IsOk(inner)) return false;
            Append(set, b);
        }
        Append(contents, Element(tag, set));
        return true;
    };
    // An empty collection leaves the optional element out altogether instead of writing a [0] with
    // no contents.
    if (!signedAttributes_.IsEmpty() && !appendSet(0xA0, signedAttributes_)) {
        StatusInfo::Wrap(status, &inner, __LINE__, kWhere);
        return;
    }
    Utils::Encodable* tail[] = {&signatureAlgorithm, &signature};
    for (auto* f : tail) {
        Utils::ByteArray b;
        f->Encode(&inner, b);
        if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
        Append(contents, b);
    }
    if (!unsignedAttributes_.IsEmpty() && !appendSet(0xA1, unsignedAttributes_)) {
        StatusInfo::Wrap(status, &inner, __LINE__, kWhere);
        return;
    }
    Output(status, Element(der::kSequence, contents), buffer, length, kWhere);
}

// The attributes of a [0] or [1] element, added to `out`; false with the
// cause in `inner`.
static bool ReadAttributes(const der::Reader::Element& set, uint8_t tag, Utils::GenericVector<Attribute>& out,
                           StatusHolder& inner) {
    der::Reader items;
    size_t count = 0;
    if (!Open(set, tag, items, count)) {
        StatusInfo::Create(&inner, Utils::kDecodeObjectFailed, __LINE__, "SignerInfo::DecodeBuffer");
        return false;
    }
    return DecodeEach<Attribute>(items, out, inner);
}

void SignerInfo::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    static const char* kWhere = "SignerInfo::DecodeBuffer";
    Clear();
    DepthGuard depth;
    der::Reader r;
    size_t count = 0;
    if (!OpenRecord(status, depth, data, length, kWhere, r, count)) return;
    // The five are the mandatory fields. This count alone is not enough: version, sid,
    // digestAlgorithm, [0] and signatureAlgorithm also make five, and that record is refused
    // further down, where the signature is read.
    if (count < 5) return Fail(status, __LINE__, kWhere, "Elementos");
    auto refuse = [&](int line, const char* what) {
        Clear();
        Fail(status, line, kWhere, what);
    };
    StatusHolder inner;
    auto fail = [&](int line) {
        StatusInfo::Wrap(status, &inner, line, kWhere);
        Clear();
    };
    // Open checked every element, so each read of the first five succeeds.
    der::Reader::Element versionElement, sid, digestAlg, attributes, signatureAlg, signatureValue;
    r.Next(versionElement);
    r.Next(sid);
    r.Next(digestAlg);
    // version: 1 or 3.
    if (!SmallInteger(versionElement, version) || (version != 1 && version != 3)) return refuse(__LINE__, "Versão");
    signerIdentifier.Decode(&inner, sid.whole, (DWORD)sid.wholeSize);
    if (!StatusInfo::IsOk(inner)) return fail(__LINE__);
    digestAlgorithm.Decode(&inner, digestAlg.whole, (DWORD)digestAlg.wholeSize);
    if (!StatusInfo::IsOk(inner)) return fail(__LINE__);
    // Looks at the tag before reading, since the element after digestAlgorithm may be either the
    // optional [0] or already signatureAlgorithm.
    if (r.NextIs(0xA0)) {
        r.Next(attributes);
        if (!ReadAttributes(attributes, 0xA0, signedAttributes_, inner)) return fail(__LINE__);
        // The received bytes are kept beside the decoded records because VerifySignature checks
        // the signature over them; a re-encoding could differ from what the signer signed.
        signedElement_ = Copy(attributes);
    }
    if (!r.Next(signatureAlg) || !r.Next(signatureValue)) return refuse(__LINE__, "Elementos");
    signatureAlgorithm.Decode(&inner, signatureAlg.whole, (DWORD)signatureAlg.wholeSize);
    if (!StatusInfo::IsOk(inner)) return fail(__LINE__);
    if (signatureValue.tag != der::kOctetString) return refuse(__LINE__, "Assinatura");
    signature.Decode(&inner, signatureValue.whole, (DWORD)signatureValue.wholeSize);
    if (!StatusInfo::IsOk(inner)) return fail(__LINE__);
    if (r.Next(attributes)) {
        // Only unsignedAttrs [1] may follow, and nothing after it.
        if (attributes.tag != 0xA1 || !r.empty()) return refuse(__LINE__, "Elementos");
        if (!ReadAttributes(attributes, 0xA1, unsignedAttributes_, inner)) return fail(__LINE__);
        unsignedElement_ = Copy(attributes);
    }
    // Must stay the last step: a filled original_ makes EncodeBuffer skip the fields.
    original_.Set(length, data);
    Ok(status, __LINE__, kWhere);
}
