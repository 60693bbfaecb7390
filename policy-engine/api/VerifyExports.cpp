// OvikVerifyMessage and OvikVerifyTimeStamp: a signer of a message verified,
// and a signer's signature time-stamp token verified as its trusted time.
#include "api/EngineRoads.h"
#include "cms/attributes/CmsAttributeCollection.h"
#include "cms/attributes/TimeStampTokenAttribute.h"
#include "cms/message/CmsSignedData.h"
#include "cms/message/CmsSignedDataVerifier.h"
#include "cms/message/CmsSignerInfo.h"
#include "cms/message/CmsSignerInfoVerifier.h"
#include "pelorin/Exports.h"
#include "utils/ByteArray.h"
#include "utils/CryptoLog.h"
#include "x509/X509Certificate.h"

using namespace EngineRoads;

namespace {

int32_t VerifyMessageRoad(HCRYPTMSG messageHandle, DWORD signerIndex, PCCERT_CONTEXT certificate) {
    CryptoLog& log = CryptoLog::Instance();
    CmsSignedData message(messageHandle);
    CmsSignerInfoCollection* signers = message.GetSignerInfos();
    CmsSignerInfo* signerInfo = signers ? signers->At(signerIndex) : nullptr;
    StatusHolder status;
    if (signerInfo) {
        CmsSignedDataVerifier verifier(message);
        CmsSignerInfoVerifier signerVerifier(verifier, *signerInfo);
        signerVerifier.VerifySignature(&status, Utils::ByteArray());
    } else {
        StatusInfo::Create(&status, -610, __LINE__, "OvikVerifyMessage", "Assinante inexistente");
    }
    if (CheckFailed(status)) {
        // The signer's certificate, never its key: verifying touches no private key.
        if (certificate) log.LogCertificate(X509Certificate(certificate), false);
        log.Write("Fim OvikVerifyMessage - SIGNATURE_POLICY_INVALID");
        return SIGNATURE_POLICY_INVALID;
    }
    log.Write("Fim OvikVerifyMessage - OK");
    return OK;
}

// The signer's signature time-stamp token as a trusted time: 1 with its
// genTime when the token verifies in full (imprint over this signer's
// signature, one signer with its ESS signing certificate, the authority's
// signature, purpose and chain, genTime not ahead of us); 0 when the signer
// carries no token; SIGNATURE_POLICY_INVALID for a token that does not
// verify or a signer that does not exist.
int32_t VerifyTimeStampRoad(HCRYPTMSG messageHandle, DWORD signerIndex, FILETIME* genTime) {
    CryptoLog& log = CryptoLog::Instance();
    CmsSignedData message(messageHandle);
    CmsSignerInfoCollection* signers = message.GetSignerInfos();
    CmsSignerInfo* signerInfo = signers ? signers->At(signerIndex) : nullptr;
    StatusHolder status;
    if (!signerInfo) {
        StatusInfo::Create(&status, -610, __LINE__, "OvikVerifyTimeStamp", "Assinante inexistente");
        CheckFailed(status);
        return End("OvikVerifyTimeStamp", "SIGNATURE_POLICY_INVALID", SIGNATURE_POLICY_INVALID);
    }
    CmsAttributeCollection* attributes = nullptr;
    signerInfo->GetUnsignedAttributes(&status, &attributes);
    CmsAttribute* found = StatusInfo::IsOk(status) && attributes ? attributes->Get(CmsOids::kTimeStampToken) : nullptr;
    if (!found) return End("OvikVerifyTimeStamp", "NO_TIME_STAMP", 0);
    auto* token = dynamic_cast<TimeStampTokenAttribute*>(found);
    if (!token || !token->GetTokenInfo()) {
        StatusInfo::Create(&status, -610, __LINE__, "OvikVerifyTimeStamp", "TSTInfo ausente");
    } else {
        CmsSignedDataVerifier verifier(message);
        CmsSignerInfoVerifier signerVerifier(verifier, *signerInfo);
        token->VerifyAsTrustedTime(&status, &signerVerifier);
    }
    if (CheckFailed(status)) return End("OvikVerifyTimeStamp", "SIGNATURE_POLICY_INVALID", SIGNATURE_POLICY_INVALID);
    Utils::DateTime time;
    token->GetGenTime(&status, &time);
    if (CheckFailed(status)) return End("OvikVerifyTimeStamp", "SIGNATURE_POLICY_INVALID", SIGNATURE_POLICY_INVALID);
    *genTime = time.GetFileTime();
    log.Write("Fim OvikVerifyTimeStamp - OK");
    return OK;
}

}  // namespace

PELORIN_API int32_t OvikVerifyMessage(HCRYPTMSG message, DWORD signerIndex, PCCERT_CONTEXT certificate) {
    CryptoLog& log = CryptoLog::Instance();
    try {
        log.Write("Inicio OvikVerifyMessage");
        RequireArgument(message, "mensagem");
        return VerifyMessageRoad(message, signerIndex, certificate);
    } catch (const std::exception& e) {
        LogException(&e);
    } catch (...) {
        LogException(nullptr);
    }
    log.Write("Fim OvikVerifyMessage - EXCEPTION_STD_VERIFY_SIGNATURES");
    return EXCEPTION_STD_VERIFY_SIGNATURES;
}

PELORIN_API int32_t OvikVerifyTimeStamp(HCRYPTMSG message, DWORD signerIndex, FILETIME* genTime) {
    CryptoLog& log = CryptoLog::Instance();
    try {
        log.Write("Inicio OvikVerifyTimeStamp");
        RequireArgument(message, "mensagem");
        RequireArgument(genTime, "hora do carimbo");
        return VerifyTimeStampRoad(message, signerIndex, genTime);
    } catch (const std::exception& e) {
        LogException(&e);
    } catch (...) {
        LogException(nullptr);
    }
    log.Write("Fim OvikVerifyTimeStamp - EXCEPTION_STD_VERIFY_SIGNATURES");
    return EXCEPTION_STD_VERIFY_SIGNATURES;
}
