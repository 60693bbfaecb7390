#include "cms/message/CmsSigner.h"

#include "cms/attributes/SignaturePolicyAttribute.h"
#include "cms/attributes/SigningCertificateAttribute.h"
#include "policy/PolicyRule.h"
#include "utils/Algorithms.h"
#include "utils/ResultCodes.h"
#include "x509/X509Chain.h"

CmsSigner::~CmsSigner() = default;

void CmsSigner::SetCertificates(const PCCERT_CONTEXT* contexts, uint32_t count) {
    certificates_.assign(contexts, contexts + (contexts ? count : 0));
    includeOwn_ = false;
}

void CmsSigner::SetCertificatesFromChain(StatusHolder* status, const X509Chain& chain) {
    static const char* kWhere = "CmsSigner::SetCertificatesFromChain";
    const uint32_t size = chain.Size();
    if (size == 0) {
        StatusInfo::Create(status, Utils::kNoLengthArgument, __LINE__, kWhere);
        return;
    }
    // Every element but the last, the root.
    std::vector<PCCERT_CONTEXT> contexts;
    contexts.reserve(size - 1);
    for (uint32_t i = 0; i + 1 < size; ++i) {
        const X509Certificate* element = chain.At(i);
        if (!element || element->IsEmpty()) {
            StatusInfo::Create(status, Utils::kNoLengthArgument, __LINE__, kWhere);
            return;
        }
        contexts.push_back(element->GetContext());
    }
    certificates_ = std::move(contexts);
    includeOwn_ = false;
    StatusInfo::Create(status, Utils::OK, __LINE__, kWhere);
}

void CmsSigner::GetCertificates(Utils::GenericVector<X509Certificate>& out) const {
    // X509Certificate takes a reference of its own on the context.
    for (PCCERT_CONTEXT c : GetCertificateContexts())
        if (c) out.Add(new X509Certificate(c));
}

void CmsSigner::GetProvider(StatusHolder* status, CryptoProvider** provider) {
    static const char* kWhere = "CmsSigner::GetProvider";
    if (!certificate_ || certificate_->IsEmpty()) {
        StatusInfo::Create(status, Utils::kNoLengthArgument, __LINE__, kWhere);
        return;
    }
    if (provider_.IsEmpty()) {
        StatusHolder inner;
        provider_.AcquirePrivateKey(&inner, certificate_->GetContext());
        if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    }
    if (provider) *provider = &provider_;
    StatusInfo::Create(status, Utils::OK, __LINE__, kWhere);
}

void CmsSigner::VerifySignaturePolicy(StatusHolder* status, const Utils::ByteArray& contentDigest) {
    static const char* kWhere = "CmsSigner::VerifySignaturePolicy";
    if (!rule_) {
        StatusInfo::Create(status, Utils::OK, __LINE__, kWhere);
        return;
    }
    if (!signed_ || !certificate_ || certificate_->IsEmpty()) {
        StatusInfo::Create(status, Utils::kNoLengthArgument, __LINE__, kWhere);
        return;
    }
    // The key length against the rule's minimum.
    DWORD bits = CertGetPublicKeyLength(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                        const_cast<PCERT_PUBLIC_KEY_INFO>(&certificate_->GetInfo()->SubjectPublicKeyInfo));
    if (bits < (DWORD)rule_->minimumKeyLength) {
        Utils::SmallString message;
        message.Format("%u < %d", (unsigned)bits, rule_->minimumKeyLength);
        StatusInfo::Create(status, -240, __LINE__, kWhere, message);
        return;
    }
    // The certificates to include by the rule's inclusion mode.
    if (rule_->certificateInclusion == 1 && GetCertificateCount() == 0) {
        ownCertificate_ = certificate_->GetContext();
        includeOwn_ = true;
    } else if (rule_->certificateInclusion == 2 && GetCertificateCount() == 0) {
        StatusInfo::Create(status, Utils::kNoLengthArgument, __LINE__, kWhere);
        return;
    }
    // The attributes the rule asks for, each only when the collection lacks
    // it: the signing export runs this once per attempt on the same
    // collection, and the second attempt must find the first one's.
    StatusHolder inner;
    AddPolicyAttributes(&inner);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    // The algorithms follow the rule.
    if (!contentDigest.IsEmpty()) {
        Utils::SmallString digestOid;
        Utils::Algorithms::GetDigestOidFromHashLength(&inner, contentDigest, digestOid);
        if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
        const char* sig = rule_->GetSignatureAlgorithmFor(digestOid.CStr());
        if (!sig) {
            StatusInfo::Create(status, -239, __LINE__, kWhere, digestOid);
            return;
        }
        hashAlgorithm_ = digestOid;
        signatureAlgorithm_ = sig;
    } else if (!rule_->digestAlgorithms.empty() && !rule_->signatureAlgorithms.empty()) {
        hashAlgorithm_ = rule_->digestAlgorithms.front();
        signatureAlgorithm_ = rule_->signatureAlgorithms.front();
    }
    StatusInfo::Create(status, Utils::OK, __LINE__, kWhere);
}

void CmsSigner::AddPolicyAttributes(StatusHolder* status) {
    static const char* kWhere = "CmsSigner::VerifySignaturePolicy";
    StatusHolder inner;
    if (!signed_->Has(CmsOids::kSignaturePolicy)) {
        auto policy = std::make_unique<SignaturePolicyAttribute>();
        rule_->FillPolicyAttribute(*policy);
        signed_->AddCopy(&inner, *policy);
        if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    }
    std::unique_ptr<SigningCertificateAttribute> essCert;
    if (rule_->IsMandatorySignedAttribute(CmsOids::kSigningCertificateV2)) {
        if (!dynamic_cast<SigningCertificateAttributeV2*>(signed_->Get(CmsOids::kSigningCertificateV2)))
            essCert = std::make_unique<SigningCertificateAttributeV2>();
    } else if (rule_->IsMandatorySignedAttribute(CmsOids::kSigningCertificate)) {
        // Either version under this identifier counts as present.
        if (!dynamic_cast<SigningCertificateAttribute*>(signed_->Get(CmsOids::kSigningCertificate)))
            essCert = std::make_unique<SigningCertificateAttribute>();
    }
    if (essCert) {
        essCert->SetValuesFromCertificate(&inner, *certificate_);
        if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
        signed_->AddCopy(&inner, *essCert);
        if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    }
    StatusInfo::Create(status, Utils::OK, __LINE__, kWhere);
}
