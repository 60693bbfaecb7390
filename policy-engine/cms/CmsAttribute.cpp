/*
 * Creates, encodes, decodes and checks the values of CMS attributes. Create turns an identifier
 * into an object of the matching class, whose DecodeBuffer then fills it from the value and whose
 * Verify judges it. Of the checks here, only signing time and content type ask the verifier for
 * something to compare with; the others report success. On the way out, ToCryptAttribute calls
 * EncodeBlob, which keeps the encoding inside the object and lends it to the platform record.
 * Calls to other methods mostly report into an inner status, which is wrapped with the method's
 * own name on failure.
 */
#include "cms/CmsAttribute.h"

#include <cstring>

#include "asn1/DerConstructedType.h"
#include "asn1/DerSequence.h"
#include "asn1/DerValues.h"
#include "cms/CmsSignerInfoVerifier.h"
#include "cms/RevocationInfoArchival.h"
#include "cms/SignaturePolicyAttribute.h"
#include "cms/TimeStampTokenAttribute.h"
#include "utils/DateTime.h"
#include "utils/ResultCodes.h"

using namespace CmsAttributeCodes;
using Utils::OK;

CmsAttribute::CmsAttribute(const char* oid, StructType structType) : Encodable(structType) { SetOid(oid); }

// The result is never null: an identifier outside this list gets an UnknownAttribute, which
// carries its value as raw bytes. The object holds no decoded value yet. A new attribute class
// must be added here to be recognised by its identifier.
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

// Encodes into the member `encodedValue_` and describes it in `valueBlob_`, so the blob handed out
// belongs to this object. It must not be used after the object is gone, and another call replaces
// what it points to. On failure `*blob` is not written.
void CmsAttribute::EncodeBlob(StatusHolder* status, CRYPT_ATTR_BLOB** blob) {
    StatusHolder inner;
    Encode(&inner, encodedValue_);
    if (StatusInfo::WrapIfFailed(status, &inner, "CmsAttribute::EncodeBlob")) return;
    valueBlob_.cbData = encodedValue_.Length();
    valueBlob_.pbData = encodedValue_.Data();
    if (blob) *blob = &valueBlob_;
    StatusInfo::Create(status, OK, __LINE__, "CmsAttribute::EncodeBlob");
}

// Fills a platform record that borrows its value from this object rather than owning it. The
// object therefore has to outlive the record, and must not be encoded again through EncodeBlob
// while the record is in use. The record is left untouched when encoding fails.
void CmsAttribute::ToCryptAttribute(StatusHolder* status, CRYPT_ATTRIBUTE* record) {
    if (!record) {
        StatusInfo::Create(status, Utils::kNoLengthArgument, __LINE__, "CmsAttribute::ToCryptAttribute");
        return;
    }
    StatusHolder inner;
    CRYPT_ATTR_BLOB* blob = nullptr;
    EncodeBlob(&inner, &blob);
    if (StatusInfo::WrapIfFailed(status, &inner, "CmsAttribute::ToCryptAttribute")) return;
    record->pszObjId = const_cast<char*>(GetOid().CStr());
    // One value per attribute, the same rule that Attribute applies when it decodes.
    record->cValue = 1;
    record->rgValue = blob;
    StatusInfo::Create(status, OK, __LINE__, "CmsAttribute::ToCryptAttribute");
}

// ---- UnknownAttribute

void UnknownAttribute::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    if (!length) {
        StatusInfo::Create(status, Utils::kNoLengthArgument, __LINE__, "UnknownAttribute::EncodeBuffer");
        return;
    }
    // A null buffer asks for the size only, as with the platform's encoding functions.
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
    // An empty value skips the copy, since memcpy must not be given a null pointer even for zero
    // bytes.
    if (bytes.Length()) memcpy(buffer, bytes.Data(), bytes.Length());
    *length = bytes.Length();
    StatusInfo::Create(status, OK, __LINE__, "UnknownAttribute::EncodeBuffer");
}

// Takes the bytes as they come, without parsing, so that EncodeBuffer can return the same value.
void UnknownAttribute::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    bytes.Set(length, data);
    // A null input leaves the value empty, whatever `length` says.
    if (!data) bytes.Clear();
    StatusInfo::Create(status, OK, __LINE__, "UnknownAttribute::DecodeBuffer");
}

// Reports success without looking at the value or the verifier, so an attribute of unrecognised
// type does not by itself fail the check.
void UnknownAttribute::Verify(StatusHolder* status, CmsSignerInfoVerifier*) {
    StatusInfo::Create(status, OK, __LINE__, "UnknownAttribute::Verify");
}

// ---- SigningTimeAttribute

SigningTimeAttribute::SigningTimeAttribute() : CmsAttribute(CmsOids::kSigningTime, PKCS_UTC_TIME) {}

// Reads `text` as digits only, with no zone letter: 12 with a two-digit year or 14 with a
// four-digit one, the length alone deciding which. "261218101500" and "20261218101500" both give
// 18 December 2026, 10:15:00. A text of wrong form leaves `*time` untouched, while an impossible
// date sets it to zero.
void SigningTimeAttribute::ToFileTime(StatusHolder* status, FILETIME* time) const {
    const uint32_t n = text.Length();
    if (n != 12 && n != 14) {
        StatusInfo::Create(status, kBadTimeText, __LINE__, "SigningTimeAttribute::ToFileTime", text);
        return;
    }
    // Every character must be a digit: a text like "26121810150Z" would
    // otherwise read as another time.
    const char* t = text.CStr();
    for (uint32_t i = 0; i < n; ++i)
        if (t[i] < '0' || t[i] > '9') {
            StatusInfo::Create(status, kBadTimeText, __LINE__, "SigningTimeAttribute::ToFileTime", text);
            return;
        }
    // Relies on the digit check above; the highest offset used is n - 2, so it stays inside the
    // text.
    auto two = [&](uint32_t at) { return (WORD)((t[at] - '0') * 10 + (t[at + 1] - '0')); };
    SYSTEMTIME st{};
    uint32_t at;
    if (n == 12) {
        WORD yy = two(0);
        // The two-digit years follow the UTCTime rule: 49 is 2049 and 50 is 1950.
        st.wYear = (WORD)(yy < 50 ? 2000 + yy : 1900 + yy);
        at = 2;
    } else {
        st.wYear = (WORD)(two(0) * 100 + two(2));
        at = 4;
    }
    st.wMonth = two(at);
    st.wDay = two(at + 2);
    st.wHour = two(at + 4);
    st.wMinute = two(at + 6);
    st.wSecond = two(at + 8);
    st.wMilliseconds = 0;
    // Cleared before the conversion, so that a failure does not leave an earlier time with the
    // caller.
    if (time) *time = FILETIME{};
    FILETIME ft{};
    // The range check of the fields is left to this call, which refuses a month 13 or a 30
    // February.
    if (!SystemTimeToFileTime(&st, &ft)) {
        Utils::ApiFailure(status, kBadCalendarTime, __LINE__, "SigningTimeAttribute::ToFileTime",
                          "SystemTimeToFileTime", text);
        return;
    }
    if (time) *time = ft;
    StatusInfo::Create(status, OK, __LINE__, "SigningTimeAttribute::ToFileTime");
}

// Stores the result in `text` rather than returning it. On failure the former text is kept.
void SigningTimeAttribute::ToString(StatusHolder* status, const FILETIME& time) {
    SYSTEMTIME st{};
    if (!FileTimeToSystemTime(&time, &st)) {
        Utils::ApiFailure(status, kBadFileTime, __LINE__, "SigningTimeAttribute::ToString",
                          "FileTimeToSystemTime", nullptr);
        return;
    }
    // A UTCTime text holds the years 1950 to 2049 only; others would come
    // out as a wrong two-digit year.
    if (st.wYear < 1950 || st.wYear > 2049) {
        Utils::SmallString message;
        message.Format("Ano=%u", (unsigned)st.wYear);
        StatusInfo::Create(status, kBadFileTime, __LINE__, "SigningTimeAttribute::ToString", message);
        return;
    }
    text = platform::TimeText(st, platform::TimeTextForm::TwoDigitYear).c_str();
    StatusInfo::Create(status, OK, __LINE__, "SigningTimeAttribute::ToString");
}

void SigningTimeAttribute::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    // An empty text is reported with the same code as a missing length pointer.
    if (!length || text.IsEmpty()) {
        StatusInfo::Create(status, Utils::kNoLengthArgument, __LINE__, "SigningTimeAttribute::EncodeBuffer");
        return;
    }
    if (text.Length() != 12 && text.Length() != 14) {
        StatusInfo::Create(status, kBadTimeText, __LINE__, "SigningTimeAttribute::EncodeBuffer", text);
        return;
    }
    StatusHolder inner;
    FILETIME ft{};
    // The platform encodes from a FILETIME, so the text is converted first, and a text that is no
    // real date stops here.
    ToFileTime(&inner, &ft);
    if (StatusInfo::WrapIfFailed(status, &inner, "SigningTimeAttribute::EncodeBuffer")) return;
    EncodeObject(&inner, &ft, buffer, length);
    if (StatusInfo::WrapIfFailed(status, &inner, "SigningTimeAttribute::EncodeBuffer")) return;
    StatusInfo::Create(status, OK, __LINE__, "SigningTimeAttribute::EncodeBuffer");
}

void SigningTimeAttribute::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    Clear();
    StatusHolder inner;
    // Read as either time form, as the platform reads a signing time: some
    // producers write a GeneralizedTime where RFC 5652 asks for a UTCTime.
    // What this attribute writes stays a UTCTime.
    Utils::DateTime decoded;
    decoded.DecodeBuffer(&inner, data, length);
    if (StatusInfo::WrapIfFailed(status, &inner, "SigningTimeAttribute::DecodeBuffer")) return;
    const FILETIME ft = decoded.GetFileTime();
    SYSTEMTIME st{};
    // If the conversion itself fails, the condition is false and control goes on to ToString,
    // which repeats the conversion and reports the failure.
    if (FileTimeToSystemTime(&ft, &st) && (st.wYear < 1950 || st.wYear > 2049)) {
        // Beyond the years of a UTCTime the text keeps its four-digit year.
        text = platform::TimeText(st, platform::TimeTextForm::FourDigitYear).c_str();
        StatusInfo::Create(status, OK, __LINE__, "SigningTimeAttribute::DecodeBuffer");
        return;
    }
    ToString(&inner, ft);
    if (StatusInfo::WrapIfFailed(status, &inner, "SigningTimeAttribute::DecodeBuffer")) return;
    StatusInfo::Create(status, OK, __LINE__, "SigningTimeAttribute::DecodeBuffer");
}

// Joins the two halves into one count of 100-nanosecond steps, so that times compare as plain
// numbers.
static uint64_t Ticks(const FILETIME& t) { return ((uint64_t)t.dwHighDateTime << 32) | t.dwLowDateTime; }

// Compares the time in `text` with the two limits, both of which still count as inside. It needs
// no verifier, and reports under the name of Verify, whose last step it is.
void SigningTimeAttribute::CheckWithin(StatusHolder* status, const FILETIME& notBefore,
                                       const FILETIME& notAfter) const {
    StatusHolder inner;
    FILETIME ft{};
    ToFileTime(&inner, &ft);
    if (StatusInfo::WrapIfFailed(status, &inner, "SigningTimeAttribute::Verify")) return;
    if (Ticks(ft) < Ticks(notBefore) || Ticks(ft) > Ticks(notAfter)) {
        StatusInfo::Create(status, kSignedOutsideValidity, __LINE__, "SigningTimeAttribute::Verify", text);
        return;
    }
    StatusInfo::Create(status, OK, __LINE__, "SigningTimeAttribute::Verify");
}

// Checks the stated signing time against the validity period that the verifier gives for the
// signer; the current time plays no part. A failure to get that period fails the check as well.
void SigningTimeAttribute::Verify(StatusHolder* status, CmsSignerInfoVerifier* verifier) {
    if (!verifier) {
        StatusInfo::Create(status, Utils::kNoLengthArgument, __LINE__, "SigningTimeAttribute::Verify");
        return;
    }
    StatusHolder inner;
    FILETIME notBefore{}, notAfter{};
    verifier->GetSignerValidity(&inner, &notBefore, &notAfter);
    if (StatusInfo::WrapIfFailed(status, &inner, "SigningTimeAttribute::Verify")) return;
    // The outcome goes straight to the caller's status, as CheckWithin already reports under this
    // method's name.
    CheckWithin(status, notBefore, notAfter);
}

// ---- MessageDigestAttribute

MessageDigestAttribute::MessageDigestAttribute() : CmsAttribute(CmsOids::kMessageDigest, X509_OCTET_STRING) {}

void MessageDigestAttribute::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    if (!length) {
        StatusInfo::Create(status, Utils::kNoLengthArgument, __LINE__, "MessageDigestAttribute::EncodeBuffer");
        return;
    }
    // The blob borrows the digest for the duration of the call; the cast only satisfies the
    // platform's non-const pointer.
    CRYPT_DATA_BLOB blob{digest.Length(), const_cast<BYTE*>(digest.Data())};
    StatusHolder inner;
    EncodeObject(&inner, &blob, buffer, length);
    if (StatusInfo::WrapIfFailed(status, &inner, "MessageDigestAttribute::EncodeBuffer")) return;
    StatusInfo::Create(status, OK, __LINE__, "MessageDigestAttribute::EncodeBuffer");
}

void MessageDigestAttribute::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    Clear();
    StatusHolder inner;
    Utils::ByteArray out;
    DecodeObject(&inner, data, length, out);
    if (StatusInfo::WrapIfFailed(status, &inner, "MessageDigestAttribute::DecodeBuffer")) return;
    // The decoded structure lies in `out`, so the digest must be taken from it before this method
    // returns.
    const auto* blob = reinterpret_cast<const CRYPT_DATA_BLOB*>(out.Data());
    digest.Set(blob->cbData, blob->pbData);
    // With no data pointer the digest is left empty, whatever the count says.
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
    // The codec writes into the caller's status directly, so a failure appears under the codec's
    // own place and code, with no wrapping by this class.
    oid.EncodeBuffer(status, buffer, length);
}

// Assigns `text` only after a successful decode, so a failure keeps the former value.
// SigningTimeAttribute differs: it clears itself first.
void ContentTypeAttribute::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    DerObjectIdentifier oid;
    StatusHolder inner;
    oid.DecodeBuffer(&inner, data, length);
    if (StatusInfo::WrapIfFailed(status, &inner, "ContentTypeAttribute::DecodeBuffer")) return;
    text = oid.text;
    StatusInfo::Create(status, OK, __LINE__, "ContentTypeAttribute::DecodeBuffer");
}

// Compares the dotted texts exactly. On a mismatch the status carries the type named by the
// attribute, not the one passed in.
void ContentTypeAttribute::CheckContentType(StatusHolder* status, const Utils::SmallString& contentType) const {
    if (contentType != text) {
        StatusInfo::Create(status, kContentTypeMismatch, __LINE__, "ContentTypeAttribute::Verify", text);
        return;
    }
    StatusInfo::Create(status, OK, __LINE__, "ContentTypeAttribute::Verify");
}

// Ties the attribute to the message: the content type is fetched through the verifier and must
// equal the one stated in the attribute. If it cannot be fetched, the check fails with that cause.
void ContentTypeAttribute::Verify(StatusHolder* status, CmsSignerInfoVerifier* verifier) {
    if (!verifier) {
        StatusInfo::Create(status, Utils::kNoLengthArgument, __LINE__, "ContentTypeAttribute::Verify");
        return;
    }
    StatusHolder inner;
    Utils::SmallString contentType;
    verifier->GetMessageContentType(&inner, &contentType);
    if (StatusInfo::WrapIfFailed(status, &inner, "ContentTypeAttribute::Verify")) return;
    CheckContentType(status, contentType);
}

// ---- FriendlyNameAttribute, SignerDescriptionAttribute

OctetTextAttribute::OctetTextAttribute(const char* oid, const char* encodePlace, const char* decodePlace,
                                       const char* verifyPlace)
    : CmsAttribute(oid, X509_OCTET_STRING),
      encodePlace_(encodePlace),
      decodePlace_(decodePlace),
      verifyPlace_(verifyPlace) {}

// The place names are passed to the base so that the shared methods report under the name of the
// concrete class.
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
    // The characters are written as they stand, Length() bytes of them, with no conversion of
    // character set at this point.
    CRYPT_DATA_BLOB blob{text.Length(), (BYTE*)text.Text()};
    StatusHolder inner;
    EncodeObject(&inner, &blob, buffer, length);
    if (StatusInfo::WrapIfFailed(status, &inner, encodePlace_)) return;
    StatusInfo::Create(status, OK, __LINE__, encodePlace_);
}

void OctetTextAttribute::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    Clear();
    StatusHolder inner;
    Utils::ByteArray out;
    DecodeObject(&inner, data, length, out);
    if (StatusInfo::WrapIfFailed(status, &inner, decodePlace_)) return;
    const auto* blob = reinterpret_cast<const CRYPT_DATA_BLOB*>(out.Data());
    // The count is passed along because the contents of an OCTET STRING have no terminating NUL.
    text.Assign(blob->cbData, reinterpret_cast<const char*>(blob->pbData));
    StatusInfo::Create(status, OK, __LINE__, decodePlace_);
}

// There is nothing to compare a free text with, so the verifier is ignored and may be null.
void OctetTextAttribute::Verify(StatusHolder* status, CmsSignerInfoVerifier*) {
    StatusInfo::Create(status, OK, __LINE__, verifyPlace_);
}

// ---- CommitmentTypeAttribute

CommitmentTypeAttribute::CommitmentTypeAttribute() : CmsAttribute(CmsOids::kCommitmentType, (uintptr_t)0) {}

// Writes a SEQUENCE whose only element is the identifier in `text`. As with the content type, a
// failure reaches the caller's status without being wrapped here.
void CommitmentTypeAttribute::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    if (!length) {
        StatusInfo::Create(status, Utils::kNoLengthArgument, __LINE__, "CommitmentTypeAttribute::EncodeBuffer");
        return;
    }
    // Declared before the sequence and thus destroyed after it, so the pointer given to AddObject
    // stays valid for the whole life of the sequence.
    DerObjectIdentifier oid(text.CStr());
    DerSequence seq;
    seq.AddObject(&oid);
    seq.EncodeBuffer(status, buffer, length);
}

// Takes the identifier from the first element of the SEQUENCE. Elements after it are not looked at
// here, and since only `text` is kept, a later encoding does not bring them back. On failure the
// former text remains.
void CommitmentTypeAttribute::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    DerSequence seq;
    StatusHolder inner;
    seq.DecodeBuffer(&inner, data, length);
    if (StatusInfo::WrapIfFailed(status, &inner, "CommitmentTypeAttribute::DecodeBuffer")) return;
    DerObjectIdentifier oid;
    seq.GetObject(&inner, 0, &oid);
    if (StatusInfo::WrapIfFailed(status, &inner, "CommitmentTypeAttribute::DecodeBuffer")) return;
    text = oid.text;
    StatusInfo::Create(status, OK, __LINE__, "CommitmentTypeAttribute::DecodeBuffer");
}

// Accepts whatever commitment type was decoded; judging which types are acceptable is not done
// here.
void CommitmentTypeAttribute::Verify(StatusHolder* status, CmsSignerInfoVerifier*) {
    StatusInfo::Create(status, OK, __LINE__, "CommitmentTypeAttribute::Verify");
}
