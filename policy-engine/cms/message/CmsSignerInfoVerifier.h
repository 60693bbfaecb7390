// The verification of one signer of a message: its signature and every
// attribute's own check, then key usage, certificate validity at the
// signature's reference time, the signature policy, the chain with its
// trusted root and revocation, and a verdict in a fixed order. Each step's
// outcome is kept in one of five slots.
//
// The attributes' own checks receive the signer's verifier and read what
// they need of the signer through it (the hooks below). They are virtual so
// that a test can stand in for a whole verification.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "utils/ByteArray.h"
#include "utils/DateTime.h"
#include "utils/InputStream.h"
#include "utils/Mixins.h"
#include "utils/SmallString.h"
#include "utils/StatusInfo.h"

class CmsSignedDataVerifier;
class CmsSignerInfo;
class PolicyRule;
class X509Certificate;
class X509Crl;

namespace CmsVerifierCodes {
constexpr int32_t kStepNotRun = -10000;         // the step has not run (also revocation while it is off)
constexpr int32_t kNoReferenceTime = -230;      // neither a time-stamp token nor a signing time
constexpr int32_t kMissingAttribute = -610;     // an attribute collection, or an attribute in it, missing
constexpr int32_t kNestedTimeStampToken = -246; // a time-stamp token's signer carries a token of its own
}  // namespace CmsVerifierCodes

class CmsSignerInfoVerifier : public Utils::NonCopyable<CmsSignerInfoVerifier> {
public:
    // The signer (borrowed from the message's signer list) of the message
    // that `owner` verifies; its certificate verifier, message, content
    // stream and nesting depth are used. The five slots start at -10000.
    CmsSignerInfoVerifier(CmsSignedDataVerifier& owner, CmsSignerInfo& signer);
    virtual ~CmsSignerInfoVerifier();

    // VerifySignature with empty content (the platform's check of the
    // message), then VerifyOtherStatus whatever the signature gave; the
    // verdict's failure wrapped, else success.
    void Verify(StatusHolder* status);
    // The same with the engine's own check of the content read from the stream.
    void Verify(StatusHolder* status, Utils::InputStream& content);

    // The platform's check (detached over `content` when it is not empty,
    // else inside the message), then VerifyAttributes. Stores its outcome in
    // the signature slot.
    void VerifySignature(StatusHolder* status, const Utils::ByteArray& content);
    // The engine's own check, re-hashing the content read from the stream,
    // then VerifyAttributes. Stores its outcome in the signature slot.
    void VerifySignature(StatusHolder* status, Utils::InputStream& content);
    // Every signed, then every unsigned attribute's own check; the first
    // failure wrapped. A missing collection, or a missing element, gives
    // -610. In a message verified below the top (a time-stamp token's), a
    // signer that carries a signature time-stamp token fails with -246
    // before any attribute is checked, so tokens never nest.
    void VerifyAttributes(StatusHolder* status);
    // Key usage, validity at the reference time, policy, chain and
    // revocation, each into its slot (a failed step leaves the slots of the
    // steps after it at -10000), then the verdict: the first failing slot of
    // signature, key usage, validity, chain, and revocation only while the
    // certificate verifier checks revocation.
    void VerifyOtherStatus(StatusHolder* status);

    // The time at which the signature is judged: the genTime of the signer's
    // signature time-stamp token (only of a token decoded as id-ct-TSTInfo;
    // a token attribute without a decoded TSTInfo gives -610), else its
    // signing time, else the owner's default reference time when one is
    // set (a time-stamp token's genTime for the token's own signer), else -230.
    virtual void GetReferenceTime(StatusHolder* status, Utils::DateTime& time);
    // The built-in rule named by the signer's signature-policy attribute,
    // valid at the reference time; success with no rule (null) when the
    // signer has no such attribute.
    virtual void GetSignaturePolicy(StatusHolder* status, const PolicyRule** rule);

    // What the attributes' checks read of the signer.
    // NotBefore and NotAfter of the signer's certificate.
    virtual void GetSignerValidity(StatusHolder* status, FILETIME* notBefore, FILETIME* notAfter);
    // The eContentType of the message the signer belongs to.
    virtual void GetMessageContentType(StatusHolder* status, Utils::SmallString* contentType);
    // The signer's certificate; a verifier without a signer fails (-1), so
    // that the signing-certificate check never passes unchecked.
    virtual void GetSignerCertificate(StatusHolder* status, X509Certificate& certificate);
    // The signature value (encrypted digest) of the signer, as the platform
    // gives it: what a signature time-stamp token stamps. -1 without a signer.
    virtual void GetSignerSignatureValue(StatusHolder* status, Utils::ByteArray* value);

    // The signer (null in a stand-in).
    CmsSignerInfo* GetSignerInfo() const { return signer_; }
    // The verifier of the message (null in a stand-in).
    CmsSignedDataVerifier* GetOwner() const { return owner_; }
    // The nesting depth of the message this signer belongs to: 0 for a
    // message verified on its own, 1 for a time-stamp token's message.
    uint32_t GetDepth() const;

    // The five slots; never null.
    const StatusInfo* GetSignatureStatus() const { return signatureStatus_.get(); }
    const StatusInfo* GetValidityStatus() const { return validityStatus_.get(); }
    const StatusInfo* GetKeyUsageStatus() const { return keyUsageStatus_.get(); }
    const StatusInfo* GetChainStatus() const { return chainStatus_.get(); }
    const StatusInfo* GetRevocationStatus() const { return revocationStatus_.get(); }
    // The revocation lists the revocation step fetched.
    const std::vector<std::unique_ptr<X509Crl>>& GetRevocationLists() const { return crls_; }

protected:
    // A verifier without message and signer, for stand-ins whose hooks
    // answer by themselves; its own operations fail (-1).
    CmsSignerInfoVerifier();

private:
    void InitSlots();
    // The verdict over the five slots.
    void Verdict(StatusHolder* status);
    // The signature check that `check` runs on the signer, then the
    // attributes; the outcome is kept in the signature slot too.
    template <typename Check>
    void CheckSignature(StatusHolder* status, Check&& check);
    // The signer's signed or unsigned attributes, -610 when absent.
    void CheckAttributeCollection(StatusHolder* status, bool signedAttributes);

    StatusHolder signatureStatus_;
    StatusHolder validityStatus_;
    StatusHolder keyUsageStatus_;
    StatusHolder chainStatus_;
    StatusHolder revocationStatus_;
    CmsSignedDataVerifier* owner_ = nullptr;
    CmsSignerInfo* signer_ = nullptr;
    std::vector<std::unique_ptr<X509Crl>> crls_;
};
