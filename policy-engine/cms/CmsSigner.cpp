#include "cms/CmsSigner.h"

#include "utils/ResultCodes.h"

CmsSigner::~CmsSigner() = default;

void CmsSigner::SetCertificates(const PCCERT_CONTEXT* contexts, uint32_t count) {
    certificates_.assign(contexts, contexts + (contexts ? count : 0));
}

void CmsSigner::GetCertificates(Utils::GenericVector<X509Certificate>& out) const {
    for (PCCERT_CONTEXT c : certificates_)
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
        provider_.AcquirePrivateKey(&inner, *certificate_);
        if (!StatusInfo::IsOk(inner)) {
            StatusInfo::Wrap(status, &inner, __LINE__, kWhere);
            return;
        }
    }
    if (provider) *provider = &provider_;
    StatusInfo::Create(status, Utils::OK, __LINE__, kWhere);
}

void CmsSigner::VerifySignaturePolicy(StatusHolder* status, const Utils::ByteArray&) {
    StatusInfo::Create(status, Utils::OK, __LINE__, "CmsSigner::VerifySignaturePolicy");
}
