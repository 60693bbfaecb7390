// The CAdES signature-policy identifier attribute and the ESS
// signing-certificate attributes (version 1 with SHA-1, version 2).
#pragma once

#include <vector>

#include "cms/attributes/CmsAttribute.h"
#include "platform/hashprov.h"
#include "utils/Mixins.h"

class CmsAttributeCollection;
class PolicyRule;
class X509Certificate;

namespace CmsAttributeCodes {
constexpr int32_t kNotSpUriQualifier = -236;       // the first policy qualifier is not an SPURI
constexpr int32_t kNoAttributeCollection = -237;   // mandatory attributes asked of no collection
constexpr int32_t kMandatoryAttributeMissing = -238;
constexpr int32_t kOutsideSigningPeriod = -234;
constexpr int32_t kPolicyRevoked = -235;
constexpr int32_t kAlgorithmPairNotAllowed = -239;
constexpr int32_t kSignatureTooShort = -240;
constexpr int32_t kCertificateHashMismatch = -241;
constexpr int32_t kIssuerSerialMismatch = -242;
}  // namespace CmsAttributeCodes

namespace CmsOids {
constexpr const char* kSignaturePolicy = "1.2.840.113549.1.9.16.2.15";
constexpr const char* kSigningCertificate = "1.2.840.113549.1.9.16.2.12";
constexpr const char* kSigningCertificateV2 = "1.2.840.113549.1.9.16.2.47";
constexpr const char* kSpUriQualifier = "1.2.840.113549.1.9.16.5.1";
}  // namespace CmsOids

// SignaturePolicyId: the policy identifier, the policy hash (algorithm and
// value) and one SPURI qualifier, always written (an empty URI too).
class SignaturePolicyAttribute : public CmsAttribute, public Utils::NonCopyable<SignaturePolicyAttribute> {
public:
    SignaturePolicyAttribute();
    ~SignaturePolicyAttribute() override = default;

    void EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) override;
    void DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) override;
    void Clear() override;
    void Verify(StatusHolder* status, CmsSignerInfoVerifier* verifier) override;

    // Status 1 when the collection holds every identifier of the list; -237
    // for a missing collection with a non-empty list; -238 for the first
    // identifier it lacks.
    static void VerifyAttributes(StatusHolder* status, const CmsAttributeCollection* collection,
                                 const std::vector<const char*>& oids);

    // What the policy asks of a signer held to it, once its rule and
    // reference time are known: the rule's mandatory signed and unsigned
    // attributes present (-237, -238), the reference time within the
    // signing period, both ends included (-234; no end when the period
    // has none), not after a revocation date (-235), the digest and
    // signature algorithms one of the rule's pairs (-239), the signature
    // value at least the rule's minimum key length (-240).
    struct SignerFacts {
        const CmsAttributeCollection* signedAttributes = nullptr;
        const CmsAttributeCollection* unsignedAttributes = nullptr;
        uint64_t referenceTime = 0;  // a DateTime value (file-time ticks, UTC)
        const char* digestOid = nullptr;
        const char* signatureOid = nullptr;
        uint32_t signatureLength = 0;  // bytes
    };
    static void CheckRule(StatusHolder* status, const PolicyRule& rule, const SignerFacts& signer);

    const Utils::SmallString& GetPolicyOid() const { return policyOid_; }
    void SetPolicyOid(const Utils::SmallString& oid) { policyOid_ = oid; }
    const Utils::SmallString& GetHashAlgorithm() const { return hashAlgorithm_; }
    void SetHashAlgorithm(const Utils::SmallString& oid) { hashAlgorithm_ = oid; }
    const Utils::ByteArray& GetHashValue() const { return hashValue_; }
    void SetHashValue(const Utils::ByteArray& value) { hashValue_ = value; }
    const Utils::SmallString& GetUri() const { return uri_; }
    void SetUri(const Utils::SmallString& uri) { uri_ = uri; }

private:
    Utils::SmallString policyOid_;
    Utils::SmallString hashAlgorithm_;
    Utils::ByteArray hashValue_;
    Utils::SmallString uri_;
};

// ESS SigningCertificate: the first ESSCertID (certificate hash and,
// optionally, the issuer and serial of the certificate).
class SigningCertificateAttribute : public CmsAttribute, public Utils::NonCopyable<SigningCertificateAttribute> {
public:
    SigningCertificateAttribute();
    ~SigningCertificateAttribute() override = default;

    void EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) override;
    void DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) override;
    void Clear() override;
    // CheckCertificate against the signer's certificate from the verifier.
    void Verify(StatusHolder* status, CmsSignerInfoVerifier* verifier) override;

    // Hash, issuer name and serial number of the certificate.
    void SetValuesFromCertificate(StatusHolder* status, X509Certificate& certificate);
    // The record against a signer's certificate: -241 when the hash
    // differs; -242 when issuer (encoded bytes) or serial (as integers)
    // differ; issuer and serial are not compared when the record has none.
    void CheckCertificate(StatusHolder* status, X509Certificate& certificate) const;

    // The algorithm the hash is made with: SHA-1 for version 1; for
    // version 2 SHA-256 unless a decoded record names SHA-384 or SHA-512.
    ALG_ID GetHashAlgorithm() const { return hashAlgorithm_; }
    const Utils::ByteArray& GetCertificateHash() const { return certificateHash_; }
    void SetCertificateHash(const Utils::ByteArray& hash) { certificateHash_ = hash; }
    // DER of the issuer's Name; empty when the record has no issuer and serial.
    const Utils::ByteArray& GetIssuer() const { return issuer_; }
    void SetIssuer(const Utils::ByteArray& issuer) { issuer_ = issuer; }
    // Serial number, least significant byte first; empty when absent.
    const Utils::ByteArray& GetSerialNumber() const { return serialNumber_; }
    void SetSerialNumber(const Utils::ByteArray& serial) { serialNumber_ = serial; }

    // Whether two serial numbers, least significant byte first, are the
    // same positive integer (zero bytes at the top, such as DER's sign
    // byte, aside).
    static bool SameSerial(const Utils::ByteArray& a, const Utils::ByteArray& b);

protected:
    SigningCertificateAttribute(const char* oid, ALG_ID hashAlgorithm);

private:
    bool IsVersion2() const { return defaultAlgorithm_ != CALG_SHA1; }

    ALG_ID defaultAlgorithm_;
    ALG_ID hashAlgorithm_;
    Utils::ByteArray certificateHash_;
    Utils::ByteArray issuer_;
    Utils::ByteArray serialNumber_;
};

// ESS SigningCertificateV2: the same record with ESSCertIDv2.
class SigningCertificateAttributeV2 : public SigningCertificateAttribute {
public:
    SigningCertificateAttributeV2();
    ~SigningCertificateAttributeV2() override = default;
};
