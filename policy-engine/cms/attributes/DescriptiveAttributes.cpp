// The attributes that describe a signature and are carried, never checked:
// friendlyName, signingDescription and the commitment type.
#include "cms/attributes/DescriptiveAttributes.h"

#include "asn1/DerSequence.h"
#include "asn1/DerValues.h"
#include "utils/ResultCodes.h"

using Utils::OK;

// The derived classes differ only in their identifier and these place texts, which let a failure
// in the shared code tell which attribute it came from. Only the pointers are kept, so the texts
// must outlive the object, as string literals do.
OctetTextAttribute::OctetTextAttribute(const char* oid, const char* encodePlace, const char* decodePlace,
                                       const char* verifyPlace)
    : CmsAttribute(oid, X509_OCTET_STRING),
      encodePlace_(encodePlace),
      decodePlace_(decodePlace),
      verifyPlace_(verifyPlace) {}

FriendlyNameAttribute::FriendlyNameAttribute()
    : OctetTextAttribute(CmsOids::kFriendlyName, "FriendlyNameAttribute::EncodeBuffer",
                         "FriendlyNameAttribute::DecodeBuffer", "FriendlyNameAttribute::Verify") {}

SignerDescriptionAttribute::SignerDescriptionAttribute()
    : OctetTextAttribute(CmsOids::kSignerDescription, "SignerDescriptionAttribute::EncodeBuffer",
                         "SignerDescriptionAttribute::DecodeBuffer", "SignerDescriptionAttribute::Verify") {}

void OctetTextAttribute::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    if (!length) {
        StatusInfo::Create(status, Utils::kNoLengthArgument, __LINE__, encodePlace_);
        return;
    }
    // The blob borrows the text's bytes for this call; they go out as they are, with no character
    // set conversion.
    CRYPT_DATA_BLOB blob{text.Length(), (BYTE*)text.Text()};
    StatusHolder inner;
    EncodeObject(&inner, &blob, buffer, length);
    if (StatusInfo::WrapIfFailed(status, &inner, encodePlace_)) return;
    StatusInfo::Create(status, OK, __LINE__, encodePlace_);
}

// Only an OCTET STRING is accepted. A value in another string type, such as a BMPString with tag
// 0x1E, is refused here, and SetCryptAttributes then keeps it as an UnknownAttribute.
void OctetTextAttribute::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    Clear();
    StatusHolder inner;
    Utils::ByteArray out;
    DecodeObject(&inner, data, length, out);
    if (StatusInfo::WrapIfFailed(status, &inner, decodePlace_)) return;
    const auto* blob = reinterpret_cast<const CRYPT_DATA_BLOB*>(out.Data());
    // The blob points into `out`, so the text has to be taken before that local buffer is
    // destroyed.
    text.Assign(blob->cbData, reinterpret_cast<const char*>(blob->pbData));
    StatusInfo::Create(status, OK, __LINE__, decodePlace_);
}

void OctetTextAttribute::Verify(StatusHolder* status, CmsSignerInfoVerifier*) {
    StatusInfo::Create(status, OK, __LINE__, verifyPlace_);
}

// ---- CommitmentTypeAttribute

CommitmentTypeAttribute::CommitmentTypeAttribute() : CmsAttribute(CmsOids::kCommitmentType, (uintptr_t)0) {}

// Wraps the identifier in a sequence of one element. For "1.2.840.113549.1.9.16.6.1" the
// identifier has 11 content bytes, 13 with its tag and length, and the whole value takes 15.
void CommitmentTypeAttribute::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    if (!length) {
        StatusInfo::Create(status, Utils::kNoLengthArgument, __LINE__, "CommitmentTypeAttribute::EncodeBuffer");
        return;
    }
    // Declared before the sequence that refers to it, so it is still alive while the sequence is
    // encoded.
    DerObjectIdentifier oid(text.CStr());
    DerSequence seq;
    seq.AddObject(&oid);
    seq.EncodeBuffer(status, buffer, length);
}

void CommitmentTypeAttribute::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    DerSequence seq;
    StatusHolder inner;
    seq.DecodeBuffer(&inner, data, length);
    if (StatusInfo::WrapIfFailed(status, &inner, "CommitmentTypeAttribute::DecodeBuffer")) return;
    DerObjectIdentifier oid;
    // Only element 0 is read. A value that arrived with qualifiers after it loses them when it is
    // decoded and encoded again.
    seq.GetObject(&inner, 0, &oid);
    if (StatusInfo::WrapIfFailed(status, &inner, "CommitmentTypeAttribute::DecodeBuffer")) return;
    // Reached only when both the sequence and the identifier have decoded, so a failure at either
    // step leaves `text` unchanged here.
    text = oid.text;
    StatusInfo::Create(status, OK, __LINE__, "CommitmentTypeAttribute::DecodeBuffer");
}

// Accepts whatever commitment is stated, even an empty one; code that depends on a particular
// commitment has to compare `text` itself.
void CommitmentTypeAttribute::Verify(StatusHolder* status, CmsSignerInfoVerifier*) {
    StatusInfo::Create(status, OK, __LINE__, "CommitmentTypeAttribute::Verify");
}
