// The verifier of one signer: its five slots, the two roads of a
// verification, and the signature check followed by every attribute's own
// check.
#include "cms/CmsSignerInfoVerifier.h"

#include "cms/CmsAttribute.h"
#include "cms/CmsAttributeCollection.h"
#include "cms/CmsSignedDataVerifier.h"
#include "cms/CmsSignerInfo.h"
#include "cms/CmsSignerInfoVerifierShared.h"
#include "utils/ResultCodes.h"
#include "x509/X509Crl.h"

using namespace CmsVerifierCodes;
using namespace CmsVerifierShared;

CmsSignerInfoVerifier::CmsSignerInfoVerifier() { InitSlots(); }

CmsSignerInfoVerifier::CmsSignerInfoVerifier(CmsSignedDataVerifier& owner, CmsSignerInfo& signer)
    : owner_(&owner), signer_(&signer) {
    InitSlots();
}

CmsSignerInfoVerifier::~CmsSignerInfoVerifier() = default;

// The slots are filled before any step runs because Verdict reads their codes without testing for
// an empty holder.
void CmsSignerInfoVerifier::InitSlots() {
    NewSlot(&signatureStatus_);
    NewSlot(&validityStatus_);
    NewSlot(&keyUsageStatus_);
    NewSlot(&chainStatus_);
    NewSlot(&revocationStatus_);
}

// A depth above 0 makes CheckAttributeCollection refuse a time-stamp token among the unsigned
// attributes; without an owner the signer counts as outermost.
uint32_t CmsSignerInfoVerifier::GetDepth() const { return owner_ ? owner_->GetDepth() : 0; }

// ---- the two roads

void CmsSignerInfoVerifier::Verify(StatusHolder* status) {
    static const char* kWhere = "CmsSignerInfoVerifier::Verify";
    StatusHolder inner;
    // VerifyOtherStatus overwrites this result in inner, yet nothing is lost: CheckSignature has
    // already copied it into signatureStatus_, the first slot that Verdict looks at. With the two
    // calls swapped, Verdict would judge a signature slot that is stale or not yet run.
    VerifySignature(&inner, Utils::ByteArray());
    VerifyOtherStatus(&inner);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    StatusInfo::Create(status, Utils::OK, __LINE__, kWhere);
}

void CmsSignerInfoVerifier::Verify(StatusHolder* status, Utils::InputStream& content) {
    static const char* kWhere = "CmsSignerInfoVerifier::Verify";
    StatusHolder inner;
    // The same order holds here; the stream goes to the signature check alone, as the later steps
    // need no content.
    VerifySignature(&inner, content);
    VerifyOtherStatus(&inner);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    StatusInfo::Create(status, Utils::OK, __LINE__, kWhere);
}

// ---- signature and attributes

template <typename Check>
void CmsSignerInfoVerifier::CheckSignature(StatusHolder* status, Check&& check) {
    static const char* kWhere = "CmsSignerInfoVerifier::VerifySignature";
    StatusHolder inner, result;
    if (!signer_) {
        NoSigner(&result, __LINE__, kWhere);
    } else {
        // The last error read below must be the one this call left, so nothing that could reset it
        // belongs in between.
        check(&inner);
        if (StatusInfo::IsOk(inner)) {
            // A valid signature is not enough: a failing attribute fails the signature slot too.
            VerifyAttributes(&inner);
        } else if (GetLastError() == (DWORD)CRYPT_E_ISSUER_SERIALNUMBER) {
            // The platform refused a signing-certificate attribute that does
            // not name the certificate: the attribute's own check says how.
            StatusHolder attributes;
            VerifyAttributes(&attributes);
            // Attributes that pass leave the platform's refusal in place, so this branch can
            // sharpen an error but never turn it into a success.
            if (!StatusInfo::IsOk(attributes)) inner = std::move(attributes);
        }
        if (!StatusInfo::IsOk(inner))
            StatusInfo::Wrap(&result, &inner, __LINE__, kWhere);
        else
            StatusInfo::Create(&result, Utils::OK, __LINE__, kWhere);
    }
    // The slot takes its copy first, since the move on the next line empties result.
    StatusInfo::WrapCopy(&signatureStatus_, *result, __LINE__, kWhere);
    *status = std::move(result);
}

void CmsSignerInfoVerifier::VerifySignature(StatusHolder* status, const Utils::ByteArray& content) {
    CheckSignature(status, [&](StatusHolder* inner) {
        // An empty array means that no content was supplied, and the signer is then asked without
        // one.
        if (!content.IsEmpty())
            signer_->VerifySignature(inner, content);
        else
            signer_->VerifySignature(inner);
    });
}

void CmsSignerInfoVerifier::VerifySignature(StatusHolder* status, Utils::InputStream& content) {
    CheckSignature(status, [&](StatusHolder* inner) { signer_->VerifySignature(inner, content); });
}

// signer_ is used here without a test, so the caller must have made it, as VerifyAttributes does.
void CmsSignerInfoVerifier::CheckAttributeCollection(StatusHolder* status, bool signedAttributes) {
    const char* where = "CmsSignerInfoVerifier::VerifyAttributes";
    StatusHolder inner;
    CmsAttributeCollection* attributes = nullptr;
    if (signedAttributes)
        signer_->GetSignedAttributes(&inner, &attributes);
    else
        signer_->GetUnsignedAttributes(&inner, &attributes);
    if (StatusInfo::WrapIfFailed(status, &inner, where)) return;
    // A successful read that yields no collection is still a failure, whereas an empty collection
    // passes because the loop finds nothing to refuse.
    if (!attributes) {
        StatusInfo::Create(status, kMissingAttribute, __LINE__, where, "Atributos ausentes");
        return;
    }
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
        // The attribute gets this verifier so that it can read what it needs of the signer, such
        // as the certificate or the content type. The first failure ends the walk.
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
    // The unsigned attributes are looked at only when the signed ones passed, so with faults in
    // both sets the signed one is reported.
    if (StatusInfo::IsOk(inner)) CheckAttributeCollection(&inner, false);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    StatusInfo::Create(status, Utils::OK, __LINE__, kWhere);
}
