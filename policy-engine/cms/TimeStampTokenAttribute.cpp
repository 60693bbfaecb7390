#include "cms/TimeStampTokenAttribute.h"

#include <cstring>

#include "cms/CmsSignedDataVerifier.h"
#include "cms/CmsSignerInfo.h"
#include "cms/CmsSignerInfoVerifier.h"
#include "cms/SignaturePolicyAttribute.h"
#include "icp/SigningTimeRule.h"
#include "platform/dervalues.h"
#include "utils/Algorithms.h"
#include "utils/CryptoLog.h"
#include "x509/AtributosDoCertificado.h"
#include "x509/X509Certificate.h"
#include "utils/ResultCodes.h"

using namespace CmsAttributeCodes;
using Utils::OK;

namespace {

// genTime as the platform reads a time, and also with trailing zeros in its
// fraction, which some authorities write and other token readers accept; the
// token's bytes are kept as they are.
void DecodeGenTime(StatusHolder* status, const Utils::ByteArray& element, Utils::DateTime& time) {
    static const char* kWhere = "TimeStampTokenInfo::DecodeGenTime";
    StatusHolder inner;
    time.DecodeBuffer(&inner, element.Data(), element.Length());
    if (StatusInfo::IsOk(inner)) {
        StatusInfo::Create(status, OK, __LINE__, kWhere);
        return;
    }
    der::Reader reader(element.Data(), element.Length());
    der::Reader::Element e;
    FILETIME ft{};
    if (der::ReadElement(reader, der::kGeneralizedTime, e) != der::Error::None || !reader.empty() ||
        der::ParseGeneralizedTimeZerosInFraction(e.contents.data(), e.contents.size(), ft) != der::Error::None)
        return StatusInfo::Wrap(status, &inner, __LINE__, kWhere);
    time.SetFileTime(ft);
    StatusInfo::Create(status, OK, __LINE__, kWhere);
}

}  // namespace

// ---- MessageImprint

MessageImprint::MessageImprint() = default;
MessageImprint::~MessageImprint() = default;

void MessageImprint::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    static const char* kWhere = "MessageImprint::EncodeBuffer";
    if (sequence.SlotCount() == 0 && sequence.Count() == 0) {
        hashAlgorithm.SetNullParameters(true);
        sequence.AddObject(&hashAlgorithm);
        sequence.AddObject(&hashedMessage);
    }
    StatusHolder inner;
    sequence.EncodeBuffer(&inner, buffer, length);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    StatusInfo::Create(status, OK, __LINE__, kWhere);
}

void MessageImprint::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    static const char* kWhere = "MessageImprint::DecodeBuffer";
    Clear();
    StatusHolder inner;
    sequence.DecodeBuffer(&inner, data, length);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    if (sequence.Count() != 2) {
        StatusInfo::Create(status, Utils::kGenericFailure, __LINE__, kWhere, "MessageImprint sem 2 elementos");
        return;
    }
    sequence.GetObject(&inner, 0, &hashAlgorithm);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    sequence.GetObject(&inner, 1, &hashedMessage);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    StatusInfo::Create(status, OK, __LINE__, kWhere);
}

void MessageImprint::Clear() {
    sequence.Clear();
    hashAlgorithm.Clear();
    hashedMessage.Clear();
}

// ---- TimeStampTokenInfo

TimeStampTokenInfo::TimeStampTokenInfo() = default;
TimeStampTokenInfo::~TimeStampTokenInfo() = default;

void TimeStampTokenInfo::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    static const char* kWhere = "TimeStampTokenInfo::EncodeBuffer";
    if (!decoded_) {
        StatusInfo::Create(status, Utils::kGenericFailure, __LINE__, kWhere, "TSTInfo nao decodificado");
        return;
    }
    StatusHolder inner;
    sequence.EncodeBuffer(&inner, buffer, length);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    StatusInfo::Create(status, OK, __LINE__, kWhere);
}

void TimeStampTokenInfo::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    static const char* kWhere = "TimeStampTokenInfo::DecodeBuffer";
    Clear();
    StatusHolder inner;
    sequence.DecodeBuffer(&inner, data, length);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    Utils::Encodable* fixed[] = {&version, &policy, &messageImprint, &serialNumber};
    for (uint32_t i = 0; i < 4; ++i) {
        // A missing element gives the sequence's own index failure.
        sequence.GetObject(&inner, i, fixed[i]);
        if (!StatusInfo::IsOk(inner)) {
            Clear();
            return StatusInfo::Wrap(status, &inner, __LINE__, kWhere);
        }
    }
    Utils::ByteArray genTimeElement;
    sequence.GetObject(&inner, 4, genTimeElement);
    if (StatusInfo::IsOk(inner)) DecodeGenTime(&inner, genTimeElement, genTime);
    if (!StatusInfo::IsOk(inner)) {
        Clear();
        return StatusInfo::Wrap(status, &inner, __LINE__, kWhere);
    }
    for (uint32_t i = 5; i < sequence.Count(); ++i) {
        auto element = std::make_unique<Utils::ByteArray>();
        sequence.GetObject(&inner, i, *element);
        if (!StatusInfo::IsOk(inner)) {
            Clear();
            return StatusInfo::Wrap(status, &inner, __LINE__, kWhere);
        }
        remaining.Add(element.release());
    }
    decoded_ = true;
    StatusInfo::Create(status, OK, __LINE__, kWhere);
}

void TimeStampTokenInfo::Clear() {
    sequence.Clear();
    version.Clear();
    policy.Clear();
    messageImprint.Clear();
    serialNumber.Clear();
    genTime.Clear();
    remaining.DestroyAll();
    decoded_ = false;
}

const Utils::ByteArray* TimeStampTokenInfo::FindRemaining(BYTE tag) const {
    for (const Utils::ByteArray* element : remaining)
        if (element->Length() && element->Data()[0] == tag) return element;
    return nullptr;
}

// ---- TimeStampAccuracy

void TimeStampAccuracy::Decode(StatusHolder* status, const Utils::ByteArray& der) {
    static const char* kWhere = "TimeStampAccuracy::Decode";
    *this = TimeStampAccuracy{};
    auto fail = [&](const char* why) {
        *this = TimeStampAccuracy{};
        StatusInfo::Create(status, Utils::kGenericFailure, __LINE__, kWhere, why);
    };
    DerSequence seq;
    StatusHolder inner;
    seq.DecodeBuffer(&inner, der.Data(), der.Length());
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    int last = -1;  // fields in their order: seconds, [0] millis, [1] micros
    for (uint32_t i = 0; i < seq.Count(); ++i) {
        const CRYPT_DER_BLOB* e = seq.Element(i);
        // Every field is a short INTEGER: tag, one length byte, 1 to 5 value bytes.
        if (!e || e->cbData < 3 || e->pbData[1] != e->cbData - 2 || e->cbData > 7) return fail("Accuracy invalida");
        int field = e->pbData[0] == 0x02 ? 0 : e->pbData[0] == 0x80 ? 1 : e->pbData[0] == 0x81 ? 2 : -1;
        if (field <= last) return fail("Accuracy invalida");
        last = field;
        const BYTE* v = e->pbData + 2;
        DWORD n = e->cbData - 2;
        if (v[0] & 0x80) return fail("Accuracy negativa");
        uint64_t value = 0;
        for (DWORD k = 0; k < n; ++k) value = (value << 8) | v[k];
        if (value > 0xFFFFFFFFu || (field > 0 && (value < 1 || value > 999))) return fail("Accuracy fora do intervalo");
        (field == 0 ? seconds : field == 1 ? millis : micros) = (uint32_t)value;
    }
    StatusInfo::Create(status, OK, __LINE__, kWhere);
}

// ---- TimeStampTokenAttribute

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

void TimeStampTokenAttribute::GetGenTime(StatusHolder* status, Utils::DateTime* time) const {
    static const char* kWhere = "TimeStampTokenAttribute::GetGenTime";
    if (!info_ || !info_->IsDecoded() || !time) {
        StatusInfo::Create(status, Utils::kNoLengthArgument, __LINE__, kWhere, "TSTInfo ausente");
        return;
    }
    time->SetValue(info_->genTime.GetValue());
    StatusInfo::Create(status, OK, __LINE__, kWhere);
}
