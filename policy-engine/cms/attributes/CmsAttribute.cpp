// The attribute base (its blob and platform record, the signer's certificate
// for the checks), the factory that picks the class by object identifier,
// and the attribute the engine does not model.
#include "cms/attributes/CmsAttribute.h"

#include <cstring>

#include "cms/attributes/ContentAttributes.h"
#include "cms/attributes/DescriptiveAttributes.h"
#include "cms/attributes/RevocationInfoArchival.h"
#include "cms/attributes/SignaturePolicyAttribute.h"
#include "cms/attributes/SigningCertificateAttribute.h"
#include "cms/attributes/SigningTimeAttribute.h"
#include "cms/attributes/TimeStampTokenAttribute.h"
#include "cms/message/CmsSignerInfoVerifier.h"
#include "utils/ResultCodes.h"

using Utils::OK;

CmsAttribute::CmsAttribute(const char* oid, StructType structType) : Encodable(structType) { SetOid(oid); }

// Tests the identifier against each modelled one in turn and falls back to UnknownAttribute, so
// the result is never null. The object comes back without a value; the caller fills it by
// decoding. An identifier constant alone is not enough to get a typed class: kCounterSignature has
// no test here, so "1.2.840.113549.1.9.6" gives an UnknownAttribute.
std::unique_ptr<CmsAttribute> CmsAttribute::Create(const Utils::SmallString& oid) {
    // Exact text comparison: an identifier written differently is unknown.
    if (oid == CmsOids::kContentType) return std::make_unique<ContentTypeAttribute>();
    if (oid == CmsOids::kMessageDigest) return std::make_unique<MessageDigestAttribute>();
    if (oid == CmsOids::kSigningTime) return std::make_unique<SigningTimeAttribute>();
    if (oid == CmsOids::kCommitmentType) return std::make_unique<CommitmentTypeAttribute>();
    if (oid == CmsOids::kFriendlyName) return std::make_unique<FriendlyNameAttribute>();
    if (oid == CmsOids::kSignerDescription) return std::make_unique<SignerDescriptionAttribute>();
    if (oid == CmsOids::kSignaturePolicy) return std::make_unique<SignaturePolicyAttribute>();
    if (oid == CmsOids::kSigningCertificate) return std::make_unique<SigningCertificateAttribute>();
    if (oid == CmsOids::kSigningCertificateV2) return std::make_unique<SigningCertificateAttributeV2>();
    if (oid == CmsOids::kTimeStampToken) return std::make_unique<TimeStampTokenAttribute>();
    if (oid == CmsOids::kRevocationInfoArchival) return std::make_unique<RevocationInfoArchival>();
    return std::make_unique<UnknownAttribute>(oid.CStr());
}

// The bytes live in encodedValue_ and valueBlob_ only points at them, so a second call also
// changes what an earlier blob pointer describes. A null `blob` is allowed when the caller wants
// only GetEncodedValue to be filled.
void CmsAttribute::EncodeBlob(StatusHolder* status, CRYPT_ATTR_BLOB** blob) {
    StatusHolder inner;
    Encode(&inner, encodedValue_);
    // Leaving here keeps valueBlob_ as it was and does not write the caller's pointer.
    if (StatusInfo::WrapIfFailed(status, &inner, "CmsAttribute::EncodeBlob")) return;
    valueBlob_.cbData = encodedValue_.Length();
    valueBlob_.pbData = encodedValue_.Data();
    if (blob) *blob = &valueBlob_;
    StatusInfo::Create(status, OK, __LINE__, "CmsAttribute::EncodeBlob");
}

void CmsAttribute::ToCryptAttribute(StatusHolder* status, CRYPT_ATTRIBUTE* record) {
    if (!record) {
        StatusInfo::Create(status, Utils::kNoLengthArgument, __LINE__, "CmsAttribute::ToCryptAttribute");
        return;
    }
    StatusHolder inner;
    CRYPT_ATTR_BLOB* blob = nullptr;
    EncodeBlob(&inner, &blob);
    // The record is filled only after the encoding has succeeded, so a failure leaves it
    // untouched.
    if (StatusInfo::WrapIfFailed(status, &inner, "CmsAttribute::ToCryptAttribute")) return;
    // The platform field is not const, hence the cast. The text still belongs to this object and
    // must not be written or freed through the record.
    record->pszObjId = const_cast<char*>(GetOid().CStr());
    // SetCryptAttributes accepts only records of exactly one value, so a record made here has the
    // shape it reads.
    record->cValue = 1;
    record->rgValue = blob;
    StatusInfo::Create(status, OK, __LINE__, "CmsAttribute::ToCryptAttribute");
}

// On success no result is created here; the calling check goes on and reports its own.
bool CmsAttribute::SignerCertificate(StatusHolder* status, CmsSignerInfoVerifier* verifier,
                                     X509Certificate& certificate, const char* place) {
    if (!verifier) {
        StatusInfo::Create(status, Utils::kNoLengthArgument, __LINE__, place);
        return false;
    }
    StatusHolder inner;
    verifier->GetSignerCertificate(&inner, certificate);
    return !StatusInfo::WrapIfFailed(status, &inner, place);
}

// ---- UnknownAttribute

void UnknownAttribute::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    // Works in two passes. With 5 bytes held, a null buffer sets *length to 5 and succeeds; a
    // buffer of 3 also sets 5 but fails with kEncodeObjectFailed; a buffer of 8 receives the 5
    // bytes and *length drops to 5.
    if (!length) {
        StatusInfo::Create(status, Utils::kNoLengthArgument, __LINE__, "UnknownAttribute::EncodeBuffer");
        return;
    }
    if (!buffer) {
        *length = bytes.Length();
        StatusInfo::Create(status, OK, __LINE__, "UnknownAttribute::EncodeBuffer");
        return;
    }
    if (*length < bytes.Length()) {
        // Nothing written: the caller learns the length it needs.
        *length = bytes.Length();
        StatusInfo::Create(status, Utils::kEncodeObjectFailed, __LINE__, "UnknownAttribute::EncodeBuffer",
                           "Buffer too small");
        return;
    }
    // memcpy must not be given a null pointer even for zero bytes, so an empty value skips the
    // copy.
    if (bytes.Length()) memcpy(buffer, bytes.Data(), bytes.Length());
    *length = bytes.Length();
    StatusInfo::Create(status, OK, __LINE__, "UnknownAttribute::EncodeBuffer");
}

// Nothing is parsed, so this cannot refuse a value; SetCryptAttributes relies on that when it
// falls back to this class.
void UnknownAttribute::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    bytes.Set(length, data);
    // Without data the length describes nothing, so the value ends up empty whatever length was
    // passed.
    if (!data) bytes.Clear();
    StatusInfo::Create(status, OK, __LINE__, "UnknownAttribute::DecodeBuffer");
}

// Success here means that no check was made, not that the value was understood.
void UnknownAttribute::Verify(StatusHolder* status, CmsSignerInfoVerifier*) {
    StatusInfo::Create(status, OK, __LINE__, "UnknownAttribute::Verify");
}
