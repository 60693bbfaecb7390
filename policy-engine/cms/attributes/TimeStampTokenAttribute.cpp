// The signature time-stamp token attribute: the token opened as a signed
// message of a TSTInfo, its encoding, its genTime, and its check against the
// signature it stamps (its one signer, the imprint, the signer's ESS
// certificate, the genTime, then the token verified as a message of its own).
#include "cms/attributes/TimeStampTokenAttribute.h"

#include <cstring>

#include "cms/attributes/SignaturePolicyAttribute.h"
#include "cms/attributes/SigningCertificateAttribute.h"
#include "cms/message/CmsSignedDataVerifier.h"
#include "cms/message/CmsSignerInfo.h"
#include "cms/message/CmsSignerInfoVerifier.h"
#include "icp/SigningTimeRule.h"
#include "platform/message.h"
#include "utils/Algorithms.h"
#include "utils/CryptoLog.h"
#include "utils/ResultCodes.h"
#include "x509/AtributosDoCertificado.h"
#include "x509/X509Certificate.h"

using namespace CmsAttributeCodes;
using Utils::OK;

TimeStampTokenAttribute::TimeStampTokenAttribute() : CmsAttribute(CmsOids::kTimeStampToken, (uintptr_t)0) {}
TimeStampTokenAttribute::~TimeStampTokenAttribute() = default;

void TimeStampTokenAttribute::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    static const char* kWhere = "TimeStampTokenAttribute::EncodeBuffer";
    if (!length) {
        StatusInfo::Create(status, Utils::kNoLengthArgument, __LINE__, kWhere);
        return;
    }
    if (!token_.GetHandle()) {
        StatusInfo::Create(status, Utils::kGenericFailure, __LINE__, kWhere, "Carimbo vazio");
        return;
    }
    StatusHolder inner;
    token_.EncodeBuffer(&inner, buffer, length);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    StatusInfo::Create(status, OK, __LINE__, kWhere);
}

void TimeStampTokenAttribute::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    static const char* kWhere = "TimeStampTokenAttribute::DecodeBuffer";
    Clear();
    StatusHolder inner;
    token_.DecodeBuffer(&inner, data, length);
    if (!StatusInfo::IsOk(inner)) {
        Clear();
        return StatusInfo::Wrap(status, &inner, __LINE__, kWhere);
    }
    Utils::SmallString contentType;
    token_.GetContentType(&inner, contentType);
    if (!StatusInfo::IsOk(inner)) {
        Clear();
        return StatusInfo::Wrap(status, &inner, __LINE__, kWhere);
    }
    if (contentType != CmsOids::kTstInfo) {
        Clear();
        StatusInfo::Create(status, kContentTypeMismatch, __LINE__, kWhere, contentType);
        return;
    }
    Utils::ByteArray content;
    token_.GetContent(&inner, content);
    if (!StatusInfo::IsOk(inner)) {
        Clear();
        return StatusInfo::Wrap(status, &inner, __LINE__, kWhere);
    }
    auto info = std::make_unique<TimeStampTokenInfo>();
    info->Decode(&inner, content);
    if (!StatusInfo::IsOk(inner)) {
        Clear();
        return StatusInfo::Wrap(status, &inner, __LINE__, kWhere);
    }
    info_ = std::move(info);
    StatusInfo::Create(status, OK, __LINE__, kWhere);
}

void TimeStampTokenAttribute::Clear() {
    token_.Clear();
    info_.reset();
}

void TimeStampTokenAttribute::GetGenTime(StatusHolder* status, Utils::DateTime* time) const {
    static const char* kWhere = "TimeStampTokenAttribute::GetGenTime";
    if (!info_ || !info_->IsDecoded() || !time) {
        StatusInfo::Create(status, Utils::kNoLengthArgument, __LINE__, kWhere, "TSTInfo ausente");
        return;
    }
    time->SetValue(info_->genTime.GetValue());
    StatusInfo::Create(status, OK, __LINE__, kWhere);
}

// ---- the check

void TimeStampTokenAttribute::CheckSignerCount(StatusHolder* status) {
    static const char* kWhere = "TimeStampTokenAttribute::Verify";
    DWORD count = 0, size = sizeof count;
    if (!token_.GetHandle() || !CryptMsgGetParam(token_.GetHandle(), CMSG_SIGNER_COUNT_PARAM, 0, &count, &size) ||
        count != 1) {
        Utils::SmallString message;
        message.Format("Assinantes=%u", (unsigned)count);
        StatusInfo::Create(status, kTokenSignerCount, __LINE__, kWhere, message);
        return;
    }
    StatusInfo::Create(status, OK, __LINE__, kWhere);
}

void TimeStampTokenAttribute::CheckImprint(StatusHolder* status, const Utils::ByteArray& signatureValue) {
    static const char* kWhere = "TimeStampTokenAttribute::Verify";
    if (!info_ || !info_->IsDecoded()) {
        StatusInfo::Create(status, Utils::kNoLengthArgument, __LINE__, kWhere, "TSTInfo ausente");
        return;
    }
    const MessageImprint& imprint = info_->messageImprint;
    ALG_ID algId = Utils::Algorithms::GetAlgIdFromOid(imprint.hashAlgorithm.GetAlgorithm());
    StatusHolder inner;
    Utils::ByteArray hash;
    Utils::Algorithms::ComputeHash(&inner, algId, signatureValue, hash);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    const Utils::ByteArray& expected = imprint.hashedMessage.value;
    if (hash.Length() != expected.Length() || memcmp(hash.Data(), expected.Data(), hash.Length()) != 0) {
        StatusInfo::Create(status, kTokenImprintMismatch, __LINE__, kWhere);
        return;
    }
    StatusInfo::Create(status, OK, __LINE__, kWhere);
}

void TimeStampTokenAttribute::CheckTokenSigner(StatusHolder* status) {
    static const char* kWhere = "TimeStampTokenAttribute::Verify";
    CmsSignerInfoCollection* signers = token_.GetHandle() ? token_.GetSignerInfos() : nullptr;
    CmsSignerInfo* signer = signers && signers->Count() == 1 ? signers->At(0) : nullptr;
    if (!signer) {
        StatusInfo::Create(status, kTokenSignerCount, __LINE__, kWhere);
        return;
    }
    StatusHolder inner;
    CmsAttributeCollection* signedAttributes = nullptr;
    signer->GetSignedAttributes(&inner, &signedAttributes);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    if (!signedAttributes || !(signedAttributes->Has(CmsOids::kSigningCertificate) ||
                               signedAttributes->Has(CmsOids::kSigningCertificateV2))) {
        StatusInfo::Create(status, kTokenSignerNoEssCertificate, __LINE__, kWhere,
                           "Carimbo sem atributo signing-certificate");
        return;
    }
    StatusInfo::Create(status, OK, __LINE__, kWhere);
}

void TimeStampTokenAttribute::CheckGenTime(StatusHolder* status) {
    static const char* kWhere = "TimeStampTokenAttribute::Verify";
    if (!info_ || !info_->IsDecoded()) {
        StatusInfo::Create(status, Utils::kNoLengthArgument, __LINE__, kWhere, "TSTInfo ausente");
        return;
    }
    // A genTime ahead of us cannot be true: the token would date the
    // signature at a time nobody has reached yet, and the signer would be
    // judged at it.
    Utils::DateTime now;
    now.SetToSystemTime();
    if (icp::IsSigningTimeInFuture(info_->genTime.GetValue(), now.GetValue())) {
        StatusInfo::Create(status, kFutureGenTime, __LINE__, kWhere,
                           "genTime do carimbo do tempo posterior ao momento da verificacao");
        return;
    }
    StatusInfo::Create(status, OK, __LINE__, kWhere);
}

void TimeStampTokenAttribute::Verify(StatusHolder* status, CmsSignerInfoVerifier* verifier) {
    VerifyToken(status, verifier, true);
}

void TimeStampTokenAttribute::VerifyAsTrustedTime(StatusHolder* status, CmsSignerInfoVerifier* verifier) {
    static const char* kWhere = "TimeStampTokenAttribute::VerifyAsTrustedTime";
    // RFC 3161 writes genTime as GeneralizedTime: a token with a UTCTime is
    // not one that an authority of that standard issued (other readers do not
    // read it at all), and its time is not trusted. It is still read, so
    // the signer that carries it verifies as before.
    if (info_ && info_->IsDecoded() && !info_->genTimeGeneralized) {
        StatusInfo::Create(status, kGenTimeNotGeneralized, __LINE__, kWhere,
                           "genTime do carimbo do tempo em UTCTime e nao em GeneralizedTime");
        return;
    }
    VerifyToken(status, verifier, false);
}

void TimeStampTokenAttribute::VerifyToken(StatusHolder* status, CmsSignerInfoVerifier* verifier,
                                          bool tolerateUntrustedAuthority) {
    static const char* kWhere = "TimeStampTokenAttribute::Verify";
    if (!info_ || !info_->IsDecoded() || !verifier) {
        StatusInfo::Create(status, Utils::kNoLengthArgument, __LINE__, kWhere, "TSTInfo ausente");
        return;
    }
    // A token stamps a signature of a message verified on its own; one that
    // sits on a token's signer (in either attribute set) is refused here, so
    // the verification below goes one level deep at most.
    if (verifier->GetDepth() > 0) {
        StatusInfo::Create(status, CmsVerifierCodes::kNestedTimeStampToken, __LINE__, kWhere,
                           "Carimbo do tempo dentro de carimbo do tempo");
        return;
    }
    StatusHolder inner;
    CheckSignerCount(&inner);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    Utils::ByteArray signatureValue;
    verifier->GetSignerSignatureValue(&inner, &signatureValue);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    CheckImprint(&inner, signatureValue);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    CheckTokenSigner(&inner);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    CheckGenTime(&inner);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;

    // The token as a message: its content type puts the certificate checks
    // into time-stamp mode; its signer is judged at its signing time, or at
    // genTime when it carries none.
    CmsSignedDataVerifier tokenVerifier(token_, verifier->GetDepth() + 1);
    tokenVerifier.SetDefaultReferenceTime(info_->genTime);
    const bool icpPolicy = IsHeldToIcpPolicy(verifier);
    // A signer that no ICP-Brasil policy holds may carry a token of any
    // authority: the authority is checked as RFC 3161 asks (signature, ESS
    // signing certificate, critical time-stamping purpose as its only one),
    // not against the ICP-Brasil certificate rules.
    if (!icpPolicy) tokenVerifier.GetCertificateVerifier().strictIcpRules = false;
    tokenVerifier.Verify(&inner);
    if (!StatusInfo::IsOk(inner)) {
        const CmsSignerInfoVerifier* authority = tokenVerifier.Size() == 1 ? tokenVerifier.At(0) : nullptr;
        const bool onlyChainFailed = authority && authority->GetSignatureStatus()->GetCode() >= 0 &&
                                     authority->GetKeyUsageStatus()->GetCode() >= 0 &&
                                     authority->GetValidityStatus()->GetCode() >= 0 &&
                                     authority->GetChainStatus()->GetCode() < 0;
        if (icpPolicy || !onlyChainFailed || !tolerateUntrustedAuthority)
            return StatusInfo::Wrap(status, &inner, __LINE__, kWhere);
        // The authority's chain is not trusted here; without a policy to
        // hold the signer to, that is said in the log and not turned into
        // the signer's verdict.
        CryptoLog& log = CryptoLog::Instance();
        log.Write("Cadeia da autoridade de carimbo do tempo não confiável; assinante sem política ICP-Brasil");
        StatusHolder chain;
        StatusInfo::Copy(&chain, *authority->GetChainStatus());
        log.LogStatus(&chain);
    }
    StatusInfo::Create(status, OK, __LINE__, kWhere);
}

bool TimeStampTokenAttribute::IsHeldToIcpPolicy(CmsSignerInfoVerifier* verifier) {
    // As the signature-policy check: a signer of type A1 to A4 with a
    // signature-policy attribute. Anything that cannot be read keeps the
    // strict rules.
    CmsSignerInfo* signer = verifier ? verifier->GetSignerInfo() : nullptr;
    if (!signer) return true;
    StatusHolder inner;
    CmsAttributeCollection* attributes = nullptr;
    signer->GetSignedAttributes(&inner, &attributes);
    if (!StatusInfo::IsOk(inner)) return true;
    if (!attributes || !attributes->Has(CmsOids::kSignaturePolicy)) return false;
    X509Certificate certificate;
    verifier->GetSignerCertificate(&inner, certificate);
    if (!StatusInfo::IsOk(inner)) return true;
    std::unique_ptr<AtributosDoCertificado> icp;
    AtributosDoCertificado::GetInstance(&inner, certificate, &icp);
    const std::string_view type = icp ? icp->type.View() : std::string_view();
    return type == "A1" || type == "A2" || type == "A3" || type == "A4";
}
