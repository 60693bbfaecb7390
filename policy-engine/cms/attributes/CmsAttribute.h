// CMS signer attributes as typed objects: the base, the factory that picks
// the class by object identifier, the class that keeps values the engine
// does not model, the attributes' result codes and identifiers. Each
// attribute class has its own header.
#pragma once

#include <memory>

#include "platform/wincrypt.h"
#include "utils/ByteArray.h"
#include "utils/Encodable.h"
#include "utils/Mixins.h"
#include "utils/SmallString.h"

class CmsSignerInfoVerifier;
class X509Certificate;

// Result codes of the attribute classes.
namespace CmsAttributeCodes {
constexpr int32_t kBadTimeText = -204;        // a signing-time text of the wrong length or not all digits
constexpr int32_t kBadCalendarTime = -213;    // a text that is no calendar time
constexpr int32_t kBadFileTime = -214;        // a time that cannot be written as a UTCTime text
constexpr int32_t kContentTypeMismatch = -243;
constexpr int32_t kSignedOutsideValidity = -314;
// A signing time later than the moment of verification: not trusted as the
// time the signer is judged at (the library's "Atributo SIGNING TIME inválido").
constexpr int32_t kFutureSigningTime = -204;
}  // namespace CmsAttributeCodes

class CmsAttribute : public Utils::Encodable, public Utils::Identifiable<CmsAttribute> {
public:
    ~CmsAttribute() override = default;

    // The fifth slot: checks the attribute against the signer that the
    // verifier is verifying.
    virtual void Verify(StatusHolder* status, CmsSignerInfoVerifier* verifier) = 0;

    // A new, empty attribute of the class for the identifier (compared byte
    // for byte); an identifier the engine does not model gives an
    // UnknownAttribute holding its own copy of the text.
    static std::unique_ptr<CmsAttribute> Create(const Utils::SmallString& oid);

    // Encodes the value into the encoded-value field and hands out a blob
    // describing it (valid until the next EncodeBlob or the object's end).
    void EncodeBlob(StatusHolder* status, CRYPT_ATTR_BLOB** blob);
    // Fills a platform attribute record: the identifier, one value, the blob
    // of EncodeBlob. The record points into this object.
    void ToCryptAttribute(StatusHolder* status, CRYPT_ATTRIBUTE* record);

    const Utils::ByteArray& GetEncodedValue() const { return encodedValue_; }

protected:
    CmsAttribute(const char* oid, StructType structType);

    // For the checks that compare the attribute with the signer's
    // certificate: that certificate, read through `verifier`; false, with
    // the status set under `place`, without a verifier or a certificate.
    static bool SignerCertificate(StatusHolder* status, CmsSignerInfoVerifier* verifier, X509Certificate& certificate,
                                  const char* place);

private:
    Utils::ByteArray encodedValue_;
    CRYPT_ATTR_BLOB valueBlob_{0, nullptr};
};

// Any identifier the engine does not model: the value's encoding kept as it came.
class UnknownAttribute : public CmsAttribute {
public:
    explicit UnknownAttribute(const char* oid) : CmsAttribute(oid, (uintptr_t)0) {}
    void EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) override;
    void DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) override;
    void Clear() override { bytes.Clear(); }
    void Verify(StatusHolder* status, CmsSignerInfoVerifier* verifier) override;
    Utils::ByteArray bytes;
};

// The identifiers of the attributes.
namespace CmsOids {
constexpr const char* kData = "1.2.840.113549.1.7.1";
constexpr const char* kSignedData = "1.2.840.113549.1.7.2";
constexpr const char* kTstInfo = "1.2.840.113549.1.9.16.1.4";
constexpr const char* kContentType = "1.2.840.113549.1.9.3";
constexpr const char* kMessageDigest = "1.2.840.113549.1.9.4";
constexpr const char* kSigningTime = "1.2.840.113549.1.9.5";
constexpr const char* kCounterSignature = "1.2.840.113549.1.9.6";
constexpr const char* kSignerDescription = "1.2.840.113549.1.9.13";
constexpr const char* kFriendlyName = "1.2.840.113549.1.9.20";
constexpr const char* kCommitmentType = "1.2.840.113549.1.9.16.2.16";
constexpr const char* kTimeStampToken = "1.2.840.113549.1.9.16.2.14";
}  // namespace CmsOids
