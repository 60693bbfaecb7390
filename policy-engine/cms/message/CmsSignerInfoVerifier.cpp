// The verifier of one signer: its five slots, the two roads of a
// verification, the signature check followed by every attribute's own
// check, the certificate and policy steps (key usage, validity at the
// reference time, the chain under the signature policy, revocation), the
// verdict over the five slots, the reference time and policy those steps are
// judged by, and what the attributes' own checks read of the signer.
#include "cms/message/CmsSignerInfoVerifier.h"

#include "cms/attributes/CmsAttribute.h"
#include "cms/attributes/CmsAttributeCollection.h"
#include "cms/attributes/SignaturePolicyAttribute.h"
#include "cms/attributes/SigningTimeAttribute.h"
#include "cms/attributes/TimeStampTokenAttribute.h"
#include "cms/message/CmsSignedData.h"
#include "cms/message/CmsSignedDataVerifier.h"
#include "cms/message/CmsSignerInfo.h"
#include "icp/SigningTimeRule.h"
#include "policy/IcpPoliciesContainer.h"
#include "utils/ResultCodes.h"
#include "x509/X509Certificate.h"
#include "x509/X509Chain.h"
#include "x509/X509Crl.h"

using namespace CmsVerifierCodes;

namespace {

// A slot whose step has not run yet.
void NewSlot(StatusHolder* slot) {
    // The code is negative, so Verdict counts a step that has not run as a failure, not as a pass.
    StatusInfo::Create(slot, kStepNotRun, __LINE__, "CmsSignerInfoVerifier", "Etapa nao executada");
}

// The failure of an operation that needs a signer, in a verifier without one.
void NoSigner(StatusHolder* status, int line, const char* where) {
    // The line comes from the caller, so that the status points to the operation that failed and
    // not to this helper.
    StatusInfo::Create(status, Utils::kGenericFailure, line, where, "Assinante indisponivel");
}

}  // namespace

// Owner and signer stay null here, so operations that need them must test for null first; the
// slots are filled all the same.
CmsSignerInfoVerifier::CmsSignerInfoVerifier() { InitSlots(); }

CmsSignerInfoVerifier::CmsSignerInfoVerifier(CmsSignedDataVerifier& owner, CmsSignerInfo& signer)
    : owner_(&owner), signer_(&signer) {
    InitSlots();
}

CmsSignerInfoVerifier::~CmsSignerInfoVerifier() = default;

// Every slot must hold a status from construction on: the getters promise a non-null pointer and
// Verdict dereferences the slots without a test.
void CmsSignerInfoVerifier::InitSlots() {
    NewSlot(&signatureStatus_);
    NewSlot(&validityStatus_);
    NewSlot(&keyUsageStatus_);
    NewSlot(&chainStatus_);
    NewSlot(&revocationStatus_);
}

// Without an owner the depth counts as 0, that is, as a message verified on its own.
uint32_t CmsSignerInfoVerifier::GetDepth() const { return owner_ ? owner_->GetDepth() : 0; }

// ---- the two roads

void CmsSignerInfoVerifier::Verify(StatusHolder* status) {
    static const char* kWhere = "CmsSignerInfoVerifier::Verify";
    StatusHolder inner;
    // The outcome in inner is overwritten by the next call, but it is not lost: the signature slot
    // holds a copy, and Verdict looks at that slot first. The later steps therefore run and fill
    // their slots even when the signature fails.
    VerifySignature(&inner, Utils::ByteArray());
    VerifyOtherStatus(&inner);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    StatusInfo::Create(status, Utils::OK, __LINE__, kWhere);
}

void CmsSignerInfoVerifier::Verify(StatusHolder* status, Utils::InputStream& content) {
    static const char* kWhere = "CmsSignerInfoVerifier::Verify";
    StatusHolder inner;
    VerifySignature(&inner, content);
    // Runs whatever the stream check gave, as in the overload above; a failed signature comes back
    // through the verdict.
    VerifyOtherStatus(&inner);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    StatusInfo::Create(status, Utils::OK, __LINE__, kWhere);
}

// ---- signature and attributes

template <typename Check>
void CmsSignerInfoVerifier::CheckSignature(StatusHolder* status, Check&& check) {
    // Common frame of both signature checks: `check` runs the cryptographic part, and the
    // attributes follow only if it succeeds. Whichever way it ends, one result goes both to the
    // signature slot and to the caller.
    static const char* kWhere = "CmsSignerInfoVerifier::VerifySignature";
    StatusHolder inner, result;
    if (!signer_) {
        NoSigner(&result, __LINE__, kWhere);
    } else {
        check(&inner);
        if (StatusInfo::IsOk(inner)) {
            VerifyAttributes(&inner);
        } else if (GetLastError() == (DWORD)CRYPT_E_ISSUER_SERIALNUMBER) {
            // The platform refused a signing-certificate attribute that does
            // not name the certificate: the attribute's own check says how.
            StatusHolder attributes;
            VerifyAttributes(&attributes);
            // Only a failure found by the attributes replaces the platform's refusal. If every
            // attribute passes, inner keeps the refusal, so this branch can never turn a failed
            // signature into success.
            if (!StatusInfo::IsOk(attributes)) inner = std::move(attributes);
        }
        if (!StatusInfo::IsOk(inner))
            StatusInfo::Wrap(&result, &inner, __LINE__, kWhere);
        else
            StatusInfo::Create(&result, Utils::OK, __LINE__, kWhere);
    }
    // The slot takes its copy before the result is moved to the caller; after the move there would
    // be nothing left to copy. A missing signer is recorded in the slot too.
    StatusInfo::WrapCopy(&signatureStatus_, *result, __LINE__, kWhere);
    *status = std::move(result);
}

void CmsSignerInfoVerifier::VerifySignature(StatusHolder* status, const Utils::ByteArray& content) {
    CheckSignature(status, [&](StatusHolder* inner) {
        // Empty content stands for content carried inside the message, which is how Verify without
        // a stream asks for the attached check.
        if (!content.IsEmpty())
            signer_->VerifySignature(inner, content);
        else
            signer_->VerifySignature(inner);
    });
}

void CmsSignerInfoVerifier::VerifySignature(StatusHolder* status, Utils::InputStream& content) {
    CheckSignature(status, [&](StatusHolder* inner) { signer_->VerifySignature(inner, content); });
}

// Runs the own check of each attribute in one of the two collections, in their stored order, and
// stops at the first failure.
void CmsSignerInfoVerifier::CheckAttributeCollection(StatusHolder* status, bool signedAttributes) {
    const char* where = "CmsSignerInfoVerifier::VerifyAttributes";
    StatusHolder inner;
    CmsAttributeCollection* attributes = nullptr;
    if (signedAttributes)
        signer_->GetSignedAttributes(&inner, &attributes);
    else
        signer_->GetUnsignedAttributes(&inner, &attributes);
    if (StatusInfo::WrapIfFailed(status, &inner, where)) return;
    // A successful read with a null collection means that the signer has no record. A collection
    // with no attributes in it is a different case: the loop below runs zero times and the check
    // succeeds.
    if (!attributes) {
        StatusInfo::Create(status, kMissingAttribute, __LINE__, where, "Atributos ausentes");
        return;
    }
    // At depth 0 a signer may carry a token. The token's own message is verified at depth 1, and a
    // further token there ends in -246.
    if (!signedAttributes && GetDepth() > 0 && attributes->Contains(CmsOids::kTimeStampToken)) {
        // A time-stamp token's signer stamped in its turn: refused before any
        // check runs, so that a token never opens another verification.
        StatusInfo::Create(status, kNestedTimeStampToken, __LINE__, where, "Carimbo de tempo aninhado");
        return;
    }
    for (uint32_t i = 0; i < attributes->Size(); ++i) {
        CmsAttribute* attribute = attributes->At(i);
        if (!attribute) {
            StatusInfo::Create(status, kMissingAttribute, __LINE__, where, "Atributo ausente");
            return;
        }
        attribute->Verify(&inner, this);
        if (StatusInfo::WrapIfFailed(status, &inner, where)) return;
    }
    StatusInfo::Create(status, Utils::OK, __LINE__, where);
}

void CmsSignerInfoVerifier::VerifyAttributes(StatusHolder* status) {
    static const char* kWhere = "CmsSignerInfoVerifier::VerifyAttributes";
    if (!signer_) return NoSigner(status, __LINE__, kWhere);
    StatusHolder inner;
    CheckAttributeCollection(&inner, true);
    // The unsigned attributes are checked only once all the signed ones have passed, so a failure
    // among the signed ones is the one reported.
    if (StatusInfo::IsOk(inner)) CheckAttributeCollection(&inner, false);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    StatusInfo::Create(status, Utils::OK, __LINE__, kWhere);
}

// ---- the certificate and policy steps, and the verdict

void CmsSignerInfoVerifier::VerifyOtherStatus(StatusHolder* status) {
    static const char* kWhere = "CmsSignerInfoVerifier::VerifyOtherStatus";
    // Both are needed: the signer for its certificate and attributes, the owner for the
    // certificate verifier and the message's store. This return comes before the reset, so the
    // slots keep what they held.
    if (!signer_ || !owner_) return NoSigner(status, __LINE__, kWhere);
    X509CertificateVerifier& certificates = owner_->GetCertificateVerifier();
    // A run replaces what an earlier run left (the signature slot is
    // written by VerifySignature).
    NewSlot(&keyUsageStatus_);
    NewSlot(&validityStatus_);
    NewSlot(&chainStatus_);
    NewSlot(&revocationStatus_);
    // The lists belong to the run that fetched them; pointers taken from GetRevocationLists end
    // here.
    crls_.clear();

    StatusHolder inner;
    X509Certificate certificate;
    signer_->GetSignerCertificate(&inner, certificate);
    if (!StatusInfo::IsOk(inner)) {
        // Key usage is the first step that needs the certificate, so its slot takes the failure,
        // and the later slots stay at -10000.
        keyUsageStatus_ = std::move(inner);
        return Verdict(status);
    }
    // A failed outcome here does not end the run: validity and chain are still judged and fill
    // their slots. Only a missing input, that is, the certificate, the reference time or the
    // policy, leads to an early verdict.
    certificates.VerifyKeyUsage(&keyUsageStatus_, certificate);

    Utils::DateTime referenceTime;
    GetReferenceTime(&inner, referenceTime);
    if (!StatusInfo::IsOk(inner)) {
        // No step after this one can run without a reference time, so the failure goes to the
        // validity slot, the first of those that depend on it.
        validityStatus_ = std::move(inner);
        return Verdict(status);
    }
    certificates.VerifyValidity(&validityStatus_, certificate, referenceTime);

    // Stays null when the signer names no policy, and the chain step then receives a null rule.
    const PolicyRule* rule = nullptr;
    GetSignaturePolicy(&inner, &rule);
    if (!StatusInfo::IsOk(inner)) {
        // A policy that is named but cannot be resolved counts as a chain failure, and no chain is
        // built.
        chainStatus_ = std::move(inner);
        return Verdict(status);
    }
    X509Chain chain;
    // Fills `chain`, which the revocation step reads next, so the two calls cannot change places.
    // The message's certificate store is handed over along with the signer's certificate.
    certificates.VerifyChain(&chainStatus_, certificate, chain, &owner_->GetMessage().GetCertificateStore(),
                             &referenceTime, rule);
    // Revocation answers -10000 at once while it is off; with it on, a
    // chain that failed its trust check is refused before any download.
    certificates.VerifyRevocation(&revocationStatus_, chain, referenceTime, crls_);
    Verdict(status);
}

// Reports the first negative slot in a fixed order. If no reference time was found, validity holds
// -230 and chain still holds -10000; with signature and key usage passed, validity comes first, so
// the cause is reported and not the step that was skipped. Calling VerifyOtherStatus without an
// earlier signature check fails on the signature slot, which is still at -10000.
void CmsSignerInfoVerifier::Verdict(StatusHolder* status) {
    static const char* kWhere = "CmsSignerInfoVerifier::VerifyOtherStatus";
    const StatusInfo* order[] = {signatureStatus_.get(), keyUsageStatus_.get(), validityStatus_.get(),
                                 chainStatus_.get()};
    for (const StatusInfo* slot : order)
        if (slot->GetCode() < 0) return StatusInfo::WrapCopy(status, *slot, __LINE__, kWhere);
    // While revocation is off its slot holds -10000, which is negative, so without the first
    // condition every verdict would fail.
    if (owner_->GetCertificateVerifier().checkRevocation && revocationStatus_->GetCode() < 0)
        return StatusInfo::WrapCopy(status, *revocationStatus_, __LINE__, kWhere);
    StatusInfo::Create(status, Utils::OK, __LINE__, kWhere);
}

// Tries three sources in turn: time-stamp token, signing time, the owner's default. A source that
// is present but unusable ends the search with a failure; only an absent one passes on to the
// next.
void CmsSignerInfoVerifier::GetReferenceTime(StatusHolder* status, Utils::DateTime& time) {
    static const char* kWhere = "CmsSignerInfoVerifier::GetReferenceTime";
    if (!signer_) return NoSigner(status, __LINE__, kWhere);
    StatusHolder inner;
    CmsAttributeCollection* attributes = nullptr;
    signer_->GetUnsignedAttributes(&inner, &attributes);
    // If the unsigned attributes cannot be read, the search goes on to the signing time; the read
    // failure itself is reported by VerifyAttributes.
    if (StatusInfo::IsOk(inner) && attributes) {
        // From here on each path returns, so a bad token is never quietly replaced by the time the
        // signer claims for itself.
        if (CmsAttribute* found = attributes->Get(CmsOids::kTimeStampToken)) {
            // Only a token decoded as id-ct-TSTInfo gives the time; anything
            // else under this identifier gives none.
            auto* token = dynamic_cast<TimeStampTokenAttribute*>(found);
            if (!token || !token->GetTokenInfo()) {
                StatusInfo::Create(status, kMissingAttribute, __LINE__, kWhere, "TSTInfo ausente");
                return;
            }
            Utils::SmallString contentType;
            // The decoded token info alone is not enough: the token's message must also declare
            // the TSTInfo content type. The type found instead goes into the status text.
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
    // The getter sets `attributes` to null before it does anything else, so the unsigned
    // collection from above cannot be taken for the signed one.
    signer_->GetSignedAttributes(&inner, &attributes);
    if (StatusInfo::IsOk(inner) && attributes) {
        if (CmsAttribute* found = attributes->Get(CmsOids::kSigningTime)) {
            // An attribute stored under the signing-time identifier but decoded as another class
            // gives -610, not a fall back to the default time.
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
            // The claimed time is compared with the system clock at the moment of this call, so
            // the same signature can fail now and pass later, once the clock has caught up.
            if (icp::IsSigningTimeInFuture(Utils::DateTime(ft).GetValue(), now.GetValue())) {
                Utils::SmallString message;
                message.Format("Hora da assinatura posterior ao momento da verificacao: %s",
                               signingTime->text.CStr());
                StatusInfo::Create(status, CmsAttributeCodes::kFutureSigningTime, __LINE__, kWhere, message);
                return;
            }
            // The caller's time is written only after the claim has passed, so a refused signing
            // time never reaches it.
            time.SetFileTime(ft);
            StatusInfo::Create(status, Utils::OK, __LINE__, kWhere);
            return;
        }
    }
    // Asked only when the signer carries neither attribute; the default never overrides a time
    // found in the message.
    if (owner_ && owner_->GetDefaultReferenceTime(time)) {
        StatusInfo::Create(status, Utils::OK, __LINE__, kWhere);
        return;
    }
    StatusInfo::Create(status, kNoReferenceTime, __LINE__, kWhere, "Sem carimbo de tempo e sem hora da assinatura");
}

void CmsSignerInfoVerifier::GetSignaturePolicy(StatusHolder* status, const PolicyRule** rule) {
    static const char* kWhere = "CmsSignerInfoVerifier::GetSignaturePolicy";
    // Cleared before any test, so that a caller who goes on after a failure finds null and not a
    // rule from an earlier call.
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
    // Having no policy attribute is a valid case: success with a null rule, and no reference time
    // is needed for it.
    if (!policy) {
        StatusInfo::Create(status, Utils::OK, __LINE__, kWhere);
        return;
    }
    Utils::DateTime referenceTime;
    GetReferenceTime(&inner, referenceTime);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    // The lookup writes to a local first, so that *rule stays null unless the lookup has
    // succeeded.
    const PolicyRule* found = nullptr;
    IcpPoliciesContainer::GetInstance().GetPolicyFromAttribute(&inner, *policy, referenceTime, &found);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    *rule = found;
    StatusInfo::Create(status, Utils::OK, __LINE__, kWhere);
}

// ---- what the attributes' own checks read of the signer

void CmsSignerInfoVerifier::GetSignerValidity(StatusHolder* status, FILETIME* notBefore, FILETIME* notAfter) {
    static const char* kWhere = "CmsSignerInfoVerifier::GetSignerValidity";
    X509Certificate certificate;
    StatusHolder inner;
    GetSignerCertificate(&inner, certificate);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    // Either pointer may be null when the caller wants only one end of the period; neither is
    // written if the certificate could not be had.
    if (notBefore) *notBefore = certificate.GetNotBefore().GetFileTime();
    if (notAfter) *notAfter = certificate.GetNotAfter().GetFileTime();
    StatusInfo::Create(status, Utils::OK, __LINE__, kWhere);
}

void CmsSignerInfoVerifier::GetMessageContentType(StatusHolder* status, Utils::SmallString* contentType) {
    static const char* kWhere = "CmsSignerInfoVerifier::GetMessageContentType";
    if (!signer_) return NoSigner(status, __LINE__, kWhere);
    if (!contentType) {
        StatusInfo::Create(status, kMissingAttribute, __LINE__, kWhere);
        return;
    }
    StatusHolder inner;
    // The message is reached through the signer, so this works without an owner.
    signer_->GetMessage().GetContentType(&inner, *contentType);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    StatusInfo::Create(status, Utils::OK, __LINE__, kWhere);
}

void CmsSignerInfoVerifier::GetSignerCertificate(StatusHolder* status, X509Certificate& certificate) {
    static const char* kWhere = "CmsSignerInfoVerifier::GetSignerCertificate";
    // Fails before `certificate` is touched; an attribute check that needs the certificate gets an
    // error and not an empty success.
    if (!signer_) {
        StatusInfo::Create(status, Utils::kGenericFailure, __LINE__, kWhere, "Certificado do assinante indisponivel");
        return;
    }
    StatusHolder inner;
    signer_->GetSignerCertificate(&inner, certificate);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    StatusInfo::Create(status, Utils::OK, __LINE__, kWhere);
}

void CmsSignerInfoVerifier::GetSignerSignatureValue(StatusHolder* status, Utils::ByteArray* value) {
    static const char* kWhere = "CmsSignerInfoVerifier::GetSignerSignatureValue";
    // Emptied first, so that a failed call leaves no value from an earlier signer behind.
    if (value) value->Clear();
    // The record is null without a signer and also when the signer's record could not be read;
    // both cases end in the same failure.
    const CMSG_CMS_SIGNER_INFO* record = signer_ ? signer_->GetRecord() : nullptr;
    if (!record || !value) {
        StatusInfo::Create(status, Utils::kGenericFailure, __LINE__, kWhere);
        return;
    }
    value->Set(record->EncryptedHash.cbData, record->EncryptedHash.pbData);
    StatusInfo::Create(status, Utils::OK, __LINE__, kWhere);
}
