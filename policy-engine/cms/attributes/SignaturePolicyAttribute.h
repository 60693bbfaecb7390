// The CAdES signature-policy identifier attribute.
#pragma once

#include <cstdint>
#include <vector>

#include "cms/attributes/CmsAttribute.h"
#include "utils/ByteArray.h"
#include "utils/Mixins.h"
#include "utils/SmallString.h"

class CmsAttributeCollection;
class PolicyRule;

namespace CmsAttributeCodes {
constexpr int32_t kNotSpUriQualifier = -236;       // the first policy qualifier is not an SPURI
constexpr int32_t kNoAttributeCollection = -237;   // mandatory attributes asked of no collection
constexpr int32_t kMandatoryAttributeMissing = -238;
constexpr int32_t kOutsideSigningPeriod = -234;
constexpr int32_t kPolicyRevoked = -235;
constexpr int32_t kAlgorithmPairNotAllowed = -239;
constexpr int32_t kSignatureTooShort = -240;
}  // namespace CmsAttributeCodes

namespace CmsOids {
constexpr const char* kSignaturePolicy = "1.2.840.113549.1.9.16.2.15";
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
