// What the engine enforces for one ICP-Brasil signature policy: the policy
// identifier and digest that signers quote, the digest and signature
// algorithm pairs, the roots under which it may be used, the minimum key
// length, how the signer's certificate is carried and the attributes that
// must be present. Built once with the policy list and read-only after.
#pragma once

#include <vector>

#include "policy/Lpa.h"
#include "utils/ByteArray.h"
#include "utils/DateTime.h"
#include "utils/SmallString.h"
#include "x509/TrustAnchorRule.h"

class X509Certificate;

// The certificate verifier asks the rule for its roots (TrustAnchorRule).
class PolicyRule final : public TrustAnchorRule {
public:
    PolicyRule() = default;
    PolicyRule(const PolicyRule&) = delete;
    PolicyRule& operator=(const PolicyRule&) = delete;

    Utils::SmallString GetPolicyOid() const { return policyOid; }
    void SetPolicyHashAlgorithm(const char* oid) { policyHashAlgorithm = oid; }

    // The linked list entry's dates; the zero time without an entry.
    const Utils::DateTime& GetNotBefore() const;
    const Utils::DateTime& GetNotAfter() const;
    const Utils::DateTime& GetRevocationDate() const;
    // The linked entry's policy URI; empty without an entry.
    Utils::SmallString GetPolicyUri() const;

    // Whether the text is one of the mandatory signed attributes (never for null).
    bool IsMandatorySignedAttribute(const char* oid) const;
    // The signature algorithm paired with the first equal digest algorithm; null when none.
    const char* GetSignatureAlgorithmFor(const char* digestOid) const;
    // Whether some index pairs exactly this digest and this signature algorithm.
    bool IsAllowedAlgorithmPair(const char* digestOid, const char* signatureOid) const;
    // Whether the root certificate's SHA-1 thumbprint is one of the anchors.
    bool AcceptsRoot(const X509Certificate& root) const override;
    // Whether the digest algorithm is one of the rule's.
    bool IsDigestAlgorithm(const char* oid) const;

    // Makes a signature-policy attribute describe this rule: cleared, then
    // the identifier, the URI of the list entry, the first digest algorithm
    // and the policy hash.
    template <typename Attribute>
    void FillPolicyAttribute(Attribute& attribute) const;
    // Whether a signature-policy attribute describes this rule: the same
    // identifier; its URI, when it has one, equal to the list entry's byte
    // for byte; one of the digest algorithms; the same policy hash.
    template <typename Attribute>
    bool MatchesPolicyAttribute(const Attribute& attribute) const;

    // Fields, in the order of the rule's description.
    Utils::SmallString policyOid;
    Utils::ByteArray policyHash;
    Utils::SmallString policyHashAlgorithm;
    std::vector<const char*> digestAlgorithms;
    std::vector<const char*> signatureAlgorithms;
    std::vector<Utils::ByteArray> trustAnchors;
    int32_t minimumKeyLength = 0;
    int32_t certificateInclusion = 0;  // 0 none; 1 own certificate when none given; 2 certificates required
    std::vector<const char*> mandatorySignedAttributes;
    std::vector<const char*> mandatoryUnsignedAttributes;
    const PolicyInfoV2* listEntry = nullptr;

private:
    bool MatchesValues(const Utils::SmallString& oid, const Utils::SmallString& uri,
                       const Utils::SmallString& hashAlgorithm, const Utils::ByteArray& hashValue) const;
};

template <typename Attribute>
void PolicyRule::FillPolicyAttribute(Attribute& attribute) const {
    attribute.Clear();
    attribute.SetPolicyOid(policyOid);
    attribute.SetUri(GetPolicyUri());
    attribute.SetHashAlgorithm(Utils::SmallString(digestAlgorithms.empty() ? nullptr : digestAlgorithms.front()));
    attribute.SetHashValue(policyHash);
}

template <typename Attribute>
bool PolicyRule::MatchesPolicyAttribute(const Attribute& attribute) const {
    return MatchesValues(attribute.GetPolicyOid(), attribute.GetUri(), attribute.GetHashAlgorithm(),
                         attribute.GetHashValue());
}
