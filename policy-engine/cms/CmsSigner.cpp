/*
 * Readies a signer for signing: which certificates go into the message, the private key of the
 * signing certificate, and the hash and signature algorithms. The key is opened at the first
 * request and kept for later ones. VerifySignaturePolicy belongs before signing, because besides
 * judging the signer against the policy rule it also sets the algorithms, and at times the
 * certificate list, that the signature then uses.
 */
#include "cms/CmsSigner.h"

#include "policy/PolicyRule.h"
#include "utils/Algorithms.h"
#include "utils/ResultCodes.h"

CmsSigner::~CmsSigner() = default;

void CmsSigner::SetCertificates(const PCCERT_CONTEXT* contexts, uint32_t count) {
    // A null array counts as an empty list whatever the count says; a new call replaces the
    // earlier list.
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
    // The key is acquired once; later calls hand out the same provider_, which lives inside the
    // signer and no longer than it.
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

void CmsSigner::VerifySignaturePolicy(StatusHolder* status, const Utils::ByteArray& contentDigest) {
    static const char* kWhere = "CmsSigner::VerifySignaturePolicy";
    // Without a rule the algorithms and certificates set earlier stay as they are.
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
    // A 1024-bit key under a minimum of 2048 ends here with -240 and the text "1024 < 2048".
    if (bits < (DWORD)rule_->minimumKeyLength) {
        Utils::SmallString message;
        message.Format("%u < %d", (unsigned)bits, rule_->minimumKeyLength);
        StatusInfo::Create(status, -240, __LINE__, kWhere, message);
        return;
    }
    // The certificates to include by the rule's inclusion mode.
    if (rule_->certificateInclusion == 1 && certificates_.empty()) {
        // Mode 1 falls back to the signing certificate alone, while mode 2 refuses an empty list;
        // a list already filled is left untouched by both.
        certificates_.push_back(certificate_->GetContext());
    } else if (rule_->certificateInclusion == 2 && certificates_.empty()) {
        StatusInfo::Create(status, Utils::kNoLengthArgument, __LINE__, kWhere);
        return;
    }
    // The signature-policy and signing-certificate attributes come with
    // their classes; the algorithms follow the rule.
    if (!contentDigest.IsEmpty()) {
        StatusHolder inner;
        Utils::SmallString digestOid;
        Utils::Algorithms::GetDigestOidFromHashLength(&inner, contentDigest, digestOid);
        if (!StatusInfo::IsOk(inner)) {
            StatusInfo::Wrap(status, &inner, __LINE__, kWhere);
            return;
        }
        // The digest already exists, so its algorithm is derived from it and the rule must have a
        // signature algorithm to go with it; the two members change only once that is found.
        const char* sig = rule_->GetSignatureAlgorithmFor(digestOid.CStr());
        if (!sig) {
            StatusInfo::Create(status, -239, __LINE__, kWhere, digestOid);
            return;
        }
        hashAlgorithm_ = digestOid;
        signatureAlgorithm_ = sig;
    } else if (!rule_->digestAlgorithms.empty() && !rule_->signatureAlgorithms.empty()) {
        // With no digest given, the first entry of each list decides.
        hashAlgorithm_ = rule_->digestAlgorithms.front();
        signatureAlgorithm_ = rule_->signatureAlgorithms.front();
    }
    StatusInfo::Create(status, Utils::OK, __LINE__, kWhere);
}
