// The attributes that speak of the signed content: its messageDigest and
// its contentType, checked against the message's.
#include "cms/attributes/ContentAttributes.h"

#include "asn1/DerValues.h"
#include "cms/message/CmsSignerInfoVerifier.h"
#include "utils/ResultCodes.h"

using namespace CmsAttributeCodes;
using Utils::OK;

// The structure type selects the platform's OCTET STRING coding, so the methods below only convert
// between `digest` and a CRYPT_DATA_BLOB.
MessageDigestAttribute::MessageDigestAttribute() : CmsAttribute(CmsOids::kMessageDigest, X509_OCTET_STRING) {}

void MessageDigestAttribute::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    if (!length) {
        StatusInfo::Create(status, Utils::kNoLengthArgument, __LINE__, "MessageDigestAttribute::EncodeBuffer");
        return;
    }
    // Borrows the digest's bytes for the call without copying them; the cast is needed because the
    // platform structure has no const pointer.
    CRYPT_DATA_BLOB blob{digest.Length(), const_cast<BYTE*>(digest.Data())};
    StatusHolder inner;
    EncodeObject(&inner, &blob, buffer, length);
    if (StatusInfo::WrapIfFailed(status, &inner, "MessageDigestAttribute::EncodeBuffer")) return;
    StatusInfo::Create(status, OK, __LINE__, "MessageDigestAttribute::EncodeBuffer");
}

void MessageDigestAttribute::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    // Emptied first, so a refused value does not leave the digest of an earlier one.
    Clear();
    StatusHolder inner;
    Utils::ByteArray out;
    DecodeObject(&inner, data, length, out);
    if (StatusInfo::WrapIfFailed(status, &inner, "MessageDigestAttribute::DecodeBuffer")) return;
    // The decoded block starts with the blob structure, whose pointer leads to the octets. `out`
    // is gone when the method returns, so the octets are copied into `digest`.
    const auto* blob = reinterpret_cast<const CRYPT_DATA_BLOB*>(out.Data());
    digest.Set(blob->cbData, blob->pbData);
    if (!blob->pbData) digest.Clear();
    StatusInfo::Create(status, OK, __LINE__, "MessageDigestAttribute::DecodeBuffer");
}

void MessageDigestAttribute::Verify(StatusHolder* status, CmsSignerInfoVerifier*) {
    // The digest is compared with the content's by the signature check.
    StatusInfo::Create(status, OK, __LINE__, "MessageDigestAttribute::Verify");
}

// ---- ContentTypeAttribute

ContentTypeAttribute::ContentTypeAttribute() : CmsAttribute(CmsOids::kContentType, (uintptr_t)0) {}

void ContentTypeAttribute::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    if (!length) {
        StatusInfo::Create(status, Utils::kNoLengthArgument, __LINE__, "ContentTypeAttribute::EncodeBuffer");
        return;
    }
    DerObjectIdentifier oid(text.CStr());
    // The result goes straight into the caller's status, so a failure is not wrapped under this
    // method's name.
    oid.EncodeBuffer(status, buffer, length);
}

void ContentTypeAttribute::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    DerObjectIdentifier oid;
    StatusHolder inner;
    oid.DecodeBuffer(&inner, data, length);
    if (StatusInfo::WrapIfFailed(status, &inner, "ContentTypeAttribute::DecodeBuffer")) return;
    // Assigned only once the value has decoded; a refused value leaves the earlier text in place
    // here.
    text = oid.text;
    StatusInfo::Create(status, OK, __LINE__, "ContentTypeAttribute::DecodeBuffer");
}

// Compares the dotted texts exactly and needs no verifier. With "1.2.840.113549.1.7.1" in the
// attribute and "1.2.840.113549.1.9.16.1.4" in the message, the result is -243 with the
// attribute's own text as detail. Both results are reported under the place of Verify, which ends
// in this call.
void ContentTypeAttribute::CheckContentType(StatusHolder* status, const Utils::SmallString& contentType) const {
    if (contentType != text) {
        StatusInfo::Create(status, kContentTypeMismatch, __LINE__, "ContentTypeAttribute::Verify", text);
        return;
    }
    StatusInfo::Create(status, OK, __LINE__, "ContentTypeAttribute::Verify");
}

void ContentTypeAttribute::Verify(StatusHolder* status, CmsSignerInfoVerifier* verifier) {
    if (!verifier) {
        StatusInfo::Create(status, Utils::kNoLengthArgument, __LINE__, "ContentTypeAttribute::Verify");
        return;
    }
    StatusHolder inner;
    Utils::SmallString contentType;
    verifier->GetMessageContentType(&inner, &contentType);
    // A message type that cannot be read is returned as that failure, so it stays distinct from
    // the mismatch code.
    if (StatusInfo::WrapIfFailed(status, &inner, "ContentTypeAttribute::Verify")) return;
    CheckContentType(status, contentType);
}
