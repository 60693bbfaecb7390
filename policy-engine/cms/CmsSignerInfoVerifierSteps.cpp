// The certificate and policy steps of a signer's verification (key usage,
// validity at the reference time, the chain under the signature policy,
// revocation), the verdict over the five slots, and the reference time and
// policy those steps are judged by.
#include "cms/CmsSignerInfoVerifier.h"

#include "cms/CmsAttribute.h"
#include "cms/CmsAttributeCollection.h"
#include "cms/CmsSignedData.h"
#include "cms/CmsSignedDataVerifier.h"
#include "cms/CmsSignerInfo.h"
#include "cms/CmsSignerInfoVerifierShared.h"
#include "cms/SignaturePolicyAttribute.h"
#include "cms/TimeStampTokenAttribute.h"
#include "icp/SigningTimeRule.h"
#include "policy/IcpPoliciesContainer.h"
#include "utils/ResultCodes.h"
#include "x509/X509Certificate.h"
#include "x509/X509Chain.h"
#include "x509/X509Crl.h"

using namespace CmsVerifierCodes;
using namespace CmsVerifierShared;

// Runs key usage, validity, chain and revocation in that order, each writing its own slot. A
// step's bad result does not stop the next one here; what stops the run is a missing input
// (certificate, reference time or policy), whose error goes into the slot of the step that needed
// it, while the later slots stay marked as not run.
void CmsSignerInfoVerifier::VerifyOtherStatus(StatusHolder* status) {
    static const char* kWhere = "CmsSignerInfoVerifier::VerifyOtherStatus";
    // Verdict reads owner_ without a test of its own, so both pointers are settled here.
    if (!signer_ || !owner_) return NoSigner(status, __LINE__, kWhere);
    X509CertificateVerifier& certificates = owner_->GetCertificateVerifier();
    // A run replaces what an earlier run left (the signature slot is
    // written by VerifySignature).
    NewSlot(&keyUsageStatus_);
    NewSlot(&validityStatus_);
    NewSlot(&chainStatus_);
    NewSlot(&revocationStatus_);
    crls_.clear();

    StatusHolder inner;
    X509Certificate certificate;
    signer_->GetSignerCertificate(&inner, certificate);
    if (!StatusInfo::IsOk(inner)) {
        // With no certificate there is nothing to judge, and the key usage slot, first of the
        // certificate steps, carries the error.
        keyUsageStatus_ = std::move(inner);
        return Verdict(status);
    }
    certificates.VerifyKeyUsage(&keyUsageStatus_, certificate);

    Utils::DateTime referenceTime;
    // Validity, chain and revocation are all judged at this time, so without it the three are
    // skipped.
    GetReferenceTime(&inner, referenceTime);
    if (!StatusInfo::IsOk(inner)) {
        validityStatus_ = std::move(inner);
        return Verdict(status);
    }
    certificates.VerifyValidity(&validityStatus_, certificate, referenceTime);

    const PolicyRule* rule = nullptr;
    // A null rule with an OK status means that the signature has no policy attribute; the chain is
    // then checked with no rule.
    GetSignaturePolicy(&inner, &rule);
    if (!StatusInfo::IsOk(inner)) {
        chainStatus_ = std::move(inner);
        return Verdict(status);
    }
    X509Chain chain;
    certificates.VerifyChain(&chainStatus_, certificate, chain, &owner_->GetMessage().GetCertificateStore(),
                             &referenceTime, rule);
    // Revocation answers -10000 at once while it is off; with it on, a
    // chain that failed its trust check is refused before any download.
    certificates.VerifyRevocation(&revocationStatus_, chain, referenceTime, crls_);
    Verdict(status);
}

void CmsSignerInfoVerifier::Verdict(StatusHolder* status) {
    static const char* kWhere = "CmsSignerInfoVerifier::VerifyOtherStatus";
    // The order follows the run, so where a missing input cut it short the real error is met
    // before the slots that never ran. A lost reference time, for example, sits in the validity
    // slot and comes ahead of the chain slot that was not run.
    const StatusInfo* order[] = {signatureStatus_.get(), keyUsageStatus_.get(), validityStatus_.get(),
                                 chainStatus_.get()};
    // Only a negative code fails the verdict. The first one found is copied out, so the slot keeps
    // its own status for later reading.
    for (const StatusInfo* slot : order)
        if (slot->GetCode() < 0) return StatusInfo::WrapCopy(status, *slot, __LINE__, kWhere);
    // While checkRevocation is off, the -10000 left in this slot must not fail the verdict.
    if (owner_->GetCertificateVerifier().checkRevocation && revocationStatus_->GetCode() < 0)
        return StatusInfo::WrapCopy(status, *revocationStatus_, __LINE__, kWhere);
    StatusInfo::Create(status, Utils::OK, __LINE__, kWhere);
}

// Looks for the time in three places: the time-stamp token among the unsigned attributes, the
// signing time among the signed ones, then the owner's default. An attribute that is found but
// unusable ends the search with an error instead of falling back to the next source.
void CmsSignerInfoVerifier::GetReferenceTime(StatusHolder* status, Utils::DateTime& time) {
    static const char* kWhere = "CmsSignerInfoVerifier::GetReferenceTime";
    if (!signer_) return NoSigner(status, __LINE__, kWhere);
    StatusHolder inner;
    CmsAttributeCollection* attributes = nullptr;
    signer_->GetUnsignedAttributes(&inner, &attributes);
    if (StatusInfo::IsOk(inner) && attributes) {
        if (CmsAttribute* found = attributes->Get(CmsOids::kTimeStampToken)) {
            // Only a token decoded as id-ct-TSTInfo gives the time; anything
            // else under this identifier gives none.
            auto* token = dynamic_cast<TimeStampTokenAttribute*>(found);
            if (!token || !token->GetTokenInfo()) {
                StatusInfo::Create(status, kMissingAttribute, __LINE__, kWhere, "TSTInfo ausente");
                return;
            }
            Utils::SmallString contentType;
            token->GetToken().GetContentType(&inner, contentType);
            if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
            if (contentType != CmsOids::kTstInfo) {
                StatusInfo::Create(status, kMissingAttribute, __LINE__, kWhere, contentType);
                return;
            }
            // A genTime ahead of us is no reference either.
            token->CheckGenTime(&inner);
            if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
            token->GetGenTime(&inner, &time);
            if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
            StatusInfo::Create(status, Utils::OK, __LINE__, kWhere);
            return;
        }
    }
    signer_->GetSignedAttributes(&inner, &attributes);
    if (StatusInfo::IsOk(inner) && attributes) {
        if (CmsAttribute* found = attributes->Get(CmsOids::kSigningTime)) {
            // An attribute under this identifier but of another class is an error, not a reason to
            // try the default time.
            auto* signingTime = dynamic_cast<SigningTimeAttribute*>(found);
            if (!signingTime) {
                StatusInfo::Create(status, kMissingAttribute, __LINE__, kWhere);
                return;
            }
            FILETIME ft{};
            signingTime->ToFileTime(&inner, &ft);
            if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
            // The signer's claim is no reference once it lies ahead of us:
            // validity, policy and chain would be judged at a time it chose.
            Utils::DateTime now;
            now.SetToSystemTime();
            if (icp::IsSigningTimeInFuture(Utils::DateTime(ft).GetValue(), now.GetValue())) {
                Utils::SmallString message;
                message.Format("Hora da assinatura posterior ao momento da verificacao: %s",
                               signingTime->text.CStr());
                StatusInfo::Create(status, CmsAttributeCodes::kFutureSigningTime, __LINE__, kWhere, message);
                return;
            }
            // On this path the caller's time is touched only after the claim has passed.
            time.SetFileTime(ft);
            StatusInfo::Create(status, Utils::OK, __LINE__, kWhere);
            return;
        }
    }
    // Reached when neither lookup gave an attribute; an owner without a default answers false, and
    // the call ends in kNoReferenceTime.
    if (owner_ && owner_->GetDefaultReferenceTime(time)) {
        StatusInfo::Create(status, Utils::OK, __LINE__, kWhere);
        return;
    }
    StatusInfo::Create(status, kNoReferenceTime, __LINE__, kWhere, "Sem carimbo de tempo e sem hora da assinatura");
}

void CmsSignerInfoVerifier::GetSignaturePolicy(StatusHolder* status, const PolicyRule** rule) {
    static const char* kWhere = "CmsSignerInfoVerifier::GetSignaturePolicy";
    // Cleared first, so after a failure below the caller holds null and not an earlier rule.
    if (rule) *rule = nullptr;
    if (!rule) {
        StatusInfo::Create(status, kMissingAttribute, __LINE__, kWhere);
        return;
    }
    if (!signer_) return NoSigner(status, __LINE__, kWhere);
    StatusHolder inner;
    CmsAttributeCollection* attributes = nullptr;
    signer_->GetSignedAttributes(&inner, &attributes);
    auto* policy = StatusInfo::IsOk(inner) && attributes
                       ? dynamic_cast<SignaturePolicyAttribute*>(attributes->Get(CmsOids::kSignaturePolicy))
                       : nullptr;
    if (!policy) {
        StatusInfo::Create(status, Utils::OK, __LINE__, kWhere);
        return;
    }
    Utils::DateTime referenceTime;
    // The policy is looked up as of the reference time, so a policy attribute without any such
    // time is a failure.
    GetReferenceTime(&inner, referenceTime);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    // The lookup writes to a local, so that *rule changes only after success.
    const PolicyRule* found = nullptr;
    IcpPoliciesContainer::GetInstance().GetPolicyFromAttribute(&inner, *policy, referenceTime, &found);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    *rule = found;
    StatusInfo::Create(status, Utils::OK, __LINE__, kWhere);
}
