// The engine's exported functions. Each export is a short road through
// the engine's objects: every step's status goes to the log, the outcome is
// one result code, and every exception that leaves the road is caught here.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "api/EngineRoads.h"
#include "cms/CmsAttributeCollection.h"
#include "cms/CmsSignedData.h"
#include "cms/CmsSignedDataGenerator.h"
#include "cms/CmsSignedDataVerifier.h"
#include "cms/CmsSigner.h"
#include "cms/CmsSignerInfo.h"
#include "cms/CmsSignerInfoVerifier.h"
#include "cms/KeyProvInfo.h"
#include "cms/TimeStampTokenAttribute.h"
#include "pelorin/Exports.h"
#include "platform/sign.h"
#include "policy/IcpPoliciesContainer.h"
#include "policy/PolicyRule.h"
#include "utils/ByteArray.h"
#include "utils/CryptoLog.h"
#include "utils/InputStream.h"
#include "utils/WideText.h"
#include "x509/AtributosDoCertificado.h"
#include "x509/X509Certificate.h"
#include "x509/X509Chain.h"

using namespace EngineRoads;

namespace {

constexpr const char* kSha1 = "1.3.14.3.2.26";
constexpr const char* kRsaEncryption = "1.2.840.113549.1.1.1";
constexpr const char* kEnhancedProvider = "Microsoft Enhanced Cryptographic Provider v1.0";
constexpr const char16_t kPrototypeAesProvider[] = u"Microsoft Enhanced RSA and AES Cryptographic Provider (Prototype)";

// A null argument is refused on the exception path, so that it gets the
// same log lines and result as any other exception that leaves the road,
// and nothing the caller handed in is touched.
void RequireArgument(bool present, const char* what) {
    if (!present) throw std::invalid_argument(std::string("Argumento nulo: ") + what);
}

// Logs what left the road: the exception's text, or "..." for anything that
// is not a standard exception.
void LogException(const std::exception* e) { CryptoLog::Instance().Write(e ? e->what() : "..."); }

// The caller's attributes as a collection; a record that fails to decode
// fails the road, so that no signature is ever made without it.
bool LoadAttributes(CmsAttributeCollection& collection, const CRYPT_ATTRIBUTE* records, DWORD count,
                    bool signedAttributes) {
    if (count == 0) return true;
    StatusHolder status;
    collection.SetCryptAttributes(&status, records, count, signedAttributes);
    return !CheckFailed(status);
}

// The rule chosen, or SHA-1 and rsaEncryption when no policy applies.
void ApplyRule(CmsSigner& signer, const PolicyRule* rule) {
    if (rule) {
        signer.SetPolicyRule(const_cast<PolicyRule*>(rule));
    } else {
        signer.SetHashAlgorithm(kSha1);
        signer.SetSignatureAlgorithm(kRsaEncryption);
    }
}

// Logs the end of a road under its name and returns its result.
int32_t End(const char* road, const char* resultName, int32_t result) {
    CryptoLog::Instance().Write((std::string("Fim ") + road + " - " + resultName).c_str());
    return result;
}

// What both signing roads settle first: the signer's chain is trusted, the
// caller's attributes decode (else `failure`), and the policy's rule at the
// reference time is found. OK, or the result the road returns.
struct RoadStart {
    X509Chain chain;
    CmsAttributeCollection signedAttributes, unsignedAttributes;
    const PolicyRule* rule = nullptr;
};
int32_t StartRoad(const char* road, X509Certificate& certificate, const CRYPT_ATTRIBUTE* signedRecords,
                  DWORD signedCount, const CRYPT_ATTRIBUTE* unsignedRecords, DWORD unsignedCount,
                  const char* policyName, const char* policyVersion, const char* failureName, int32_t failure,
                  RoadStart& start) {
    if (!IsChainTrusted(certificate, start.chain)) return End(road, "CERT_PARTIAL_CHAIN", CERT_PARTIAL_CHAIN);
    if (!LoadAttributes(start.signedAttributes, signedRecords, signedCount, true) ||
        !LoadAttributes(start.unsignedAttributes, unsignedRecords, unsignedCount, false))
        return End(road, failureName, failure);
    const Utils::DateTime time = GetReferenceTimeOrNow(&start.signedAttributes);
    return GetSignaturePolicy(policyName, policyVersion, time, start.chain, &start.rule);
}

// A signing step that failed: the certificate and the modules are logged,
// and the result is the SHA-256 variant when the platform's last error says
// the provider could not hash with SHA-256.
int32_t SigningFailed(const char* road, const X509Certificate& certificate, DWORD lastError, const char* sha256Name,
                      int32_t sha256Result, const char* name, int32_t result) {
    CryptoLog& log = CryptoLog::Instance();
    log.LogCertificate(certificate);
    log.LogModules();
    if (lastError == kLastErrorSha256) return End(road, sha256Name, sha256Result);
    return End(road, name, result);
}

// The road of OvikSignMessage after its arguments were checked.
int32_t SignMessageRoad(const char* policyName, const char* policyVersion, const CRYPT_SIGN_MESSAGE_PARA* para,
                        BOOL detached, const BYTE* content, DWORD contentLength, OvikSignResult* result) {
    static const char* kRoad = "OvikSignMessage";
    CryptoLog& log = CryptoLog::Instance();
    X509Certificate certificate(para->pSigningCert);
    RoadStart start;
    int32_t started = StartRoad(kRoad, certificate, para->rgAuthAttr, para->cAuthAttr, para->rgUnauthAttr,
                                para->cUnauthAttr, policyName, policyVersion, "FAILED_SIGN_MESSAGE",
                                FAILED_SIGN_MESSAGE, start);
    if (started != OK) return started;

    CmsSigner signer;
    signer.SetCertificate(&certificate);
    signer.SetCertificates(para->rgpMsgCert, para->rgpMsgCert ? para->cMsgCert : 0);
    signer.SetSignedAttributes(&start.signedAttributes);
    signer.SetUnsignedAttributes(&start.unsignedAttributes);
    ApplyRule(signer, start.rule);

    CmsSignedDataGenerator generator(detached == 1);
    generator.SetContent(Utils::ByteArray(content, contentLength));
    Utils::ByteArray out;
    StatusHolder status;
    generator.Generate(&status, signer, out);
    if (CheckFailed(status)) {
        generator.SetUsePlatform(false);
        status.reset();
        generator.Generate(&status, signer, out);
        const DWORD lastError = GetLastError();
        if (CheckFailed(status))
            return SigningFailed(kRoad, certificate, lastError, "FAILED_SIGN_MESSAGE_SHA256",
                                 FAILED_SIGN_MESSAGE_SHA256, "FAILED_SIGN_MESSAGE", FAILED_SIGN_MESSAGE);
    }

    CmsSignedData message;
    status.reset();
    message.Decode(&status, out);
    if (CheckFailed(status)) {
        log.LogModules();
        log.Write("Fim OvikSignMessage - Erro no Decode() - EXCEPTION_STD_VERIFY_SIGNATURES");
        return EXCEPTION_STD_VERIFY_SIGNATURES;
    }
    {
        // A detached message holds no content for the platform's check of its
        // signer: it is verified over the content just signed (the engine's
        // own check), instead of failing every detached signature.
        Utils::ByteArrayInputStream signedContent(content, contentLength);
        CmsSignedDataVerifier verifier(message);
        if (detached == 1) verifier.externalContent = &signedContent;
        status.reset();
        verifier.Verify(&status);
        if (CheckFailed(status)) {
            log.LogModules();
            log.Write("Fim OvikSignMessage - Erro no Verify() - EXCEPTION_STD_VERIFY_SIGNATURES");
            return EXCEPTION_STD_VERIFY_SIGNATURES;
        }
    }

    // The pair is written only once the buffer holds the whole message.
    BYTE* buffer = static_cast<BYTE*>(std::malloc(out.Length() ? out.Length() : 1));
    if (!buffer) throw std::bad_alloc();
    std::memcpy(buffer, out.Data(), out.Length());
    result->cbEncoded = out.Length();
    result->pbEncoded = buffer;
    log.Write("Fim OvikSignMessage - OK");
    return OK;
}

// Chooses the way of adding the signer from the certificate's type and key
// provider (step by step in the log). False: the provider rewrite failed.
bool ChooseProvider(X509Certificate& certificate, PCCERT_CONTEXT context, CmsSignedData& message) {
    CryptoLog& log = CryptoLog::Instance();
    log.Write("Verificando provider do certificado...");
    log.LogCertificate(certificate);
    std::unique_ptr<AtributosDoCertificado> attributes;
    StatusHolder status;
    AtributosDoCertificado::GetInstance(&status, certificate, &attributes);
    if (!StatusInfo::IsOk(status) || !attributes) {
        log.Write("Falha obtendo política do certificado");
        return true;
    }
    log.Printf("Política do certificado: %s", attributes->type.CStr());
    if (attributes->type != Utils::SmallString("A1")) {
        log.Write("Certificado não é A1 - Utilizando CryptoAPI");
        message.SetUseCryptoApi(true);
        return true;
    }
    CRYPT_KEY_PROV_INFO* info = nullptr;
    if (!GetKeyProvInfo(context, &info) || !info) {
        if (info) LocalFree(info);
        log.Write("Falha obtendo contexto da chave privada");
        return true;
    }
    std::unique_ptr<CRYPT_KEY_PROV_INFO, HLOCAL (*)(HLOCAL)> owned(info, [](HLOCAL p) { return LocalFree(p); });
    Utils::SmallString provider;
    if (info->pwszProvName) Utils::WideToMultiByte(info->pwszProvName, provider);
    log.Printf("Provider: %s", provider.CStr());
    if (strcasecmp(provider.CStr(), kEnhancedProvider) != 0) {
        log.Write("Provider válido");
        return true;
    }
    log.Write("Provider MS_ENHANCED_PROVIDER");
    if (!IsWindowsXp()) {
        log.Write("Não é Windows XP - Utilizando CryptoAPI");
        message.SetUseCryptoApi(true);
        return true;
    }
    if (!PatchKeyProvInfo(context, kPrototypeAesProvider)) {
        log.Write("Fim OvikAddSigner - FAILED_CHANGING_PROVIDER");
        return false;
    }
    Utils::SmallString newName;
    Utils::WideToMultiByte(kPrototypeAesProvider, newName);
    log.Printf("Sucesso trocando provider %s -> %s", provider.CStr(), newName.CStr());
    return true;
}

int32_t AddSignerRoad(const char* policyName, const char* policyVersion, HCRYPTMSG* messageHandle,
                      PCCERT_CONTEXT signerCertificate, PCRYPT_ATTRIBUTE signedRecords, DWORD signedCount,
                      PCRYPT_ATTRIBUTE unsignedRecords, DWORD unsignedCount) {
    static const char* kRoad = "OvikAddSigner";
    CryptoLog& log = CryptoLog::Instance();
    X509Certificate certificate(signerCertificate);
    RoadStart start;
    int32_t started = StartRoad(kRoad, certificate, signedRecords, signedCount, unsignedRecords, unsignedCount,
                                policyName, policyVersion, "FAILED_ADD_SIGNER_INFO", FAILED_ADD_SIGNER_INFO, start);
    if (started != OK) return started;

    CmsSigner signer;
    signer.SetCertificate(&certificate);
    signer.SetSignedAttributes(&start.signedAttributes);
    signer.SetUnsignedAttributes(&start.unsignedAttributes);
    StatusHolder status;
    signer.SetCertificatesFromChain(&status, start.chain);
    if (CheckFailed(status)) {
        log.Write("Fim OvikAddSigner - FAILED_ADD_SIGNER_INFO");
        return FAILED_ADD_SIGNER_INFO;
    }
    ApplyRule(signer, start.rule);

    // The engine's own handle of the caller's message. Adding a signer works
    // on a private copy, so the caller's message is never changed.
    CmsSignedData message(*messageHandle);
    if (!message.GetHandle()) {
        log.Write("Fim OvikAddSigner - FAILED_ADD_SIGNER_INFO");
        return FAILED_ADD_SIGNER_INFO;
    }
    log.Write("Utilizando Framework");
    message.SetUseCryptoApi(false);
    if (!ChooseProvider(certificate, signerCertificate, message)) return FAILED_CHANGING_PROVIDER;

    status.reset();
    AddSignerWithRetry(&status, message, signer);
    if (!StatusInfo::IsOk(status))
        return SigningFailed(kRoad, certificate, GetLastError(), "FAILED_ADD_SIGNER_INFO_SHA256",
                             FAILED_ADD_SIGNER_INFO_SHA256, "FAILED_ADD_SIGNER_INFO", FAILED_ADD_SIGNER_INFO);

    // The caller's message and the new one hold the same content: what the
    // caller's has already hashed for its signers (when it listed them) is
    // not hashed again for the check below.
    PlatformMsgShareContentDigests(*messageHandle, message.GetHandle());
    HCRYPTMSG added = CryptMsgDuplicate(message.GetHandle());
    if (!added) throw std::runtime_error("CryptMsgDuplicate");
    *messageHandle = added;

    CmsSignedDataVerifier verifier(message);
    CmsSignerInfoCollection* signers = message.GetSignerInfos();
    const uint32_t count = signers ? signers->Count() : 0;
    for (uint32_t i = 0; i < count; ++i) {
        CmsSignerInfoVerifier signerVerifier(verifier, *signers->At(i));
        status.reset();
        signerVerifier.VerifySignature(&status, Utils::ByteArray());
        if (CheckFailed(status)) {
            log.LogCertificate(certificate);
            log.LogModules();
            log.Write("Fim OvikAddSigner - Erro no Verify() - EXCEPTION_STD_VERIFY_SIGNATURES");
            return EXCEPTION_STD_VERIFY_SIGNATURES;
        }
    }
    log.Write("Fim OvikAddSigner - OK");
    return OK;
}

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

PELORIN_API int32_t OvikSignMessage(const char* policyName, const char* policyVersion,
                                    const CRYPT_SIGN_MESSAGE_PARA* para, BOOL detached, DWORD contentCount,
                                    const BYTE* const* contents, const DWORD* contentLengths, BYTE* unused,
                                    OvikSignResult* result) {
    (void)contentCount;
    (void)unused;
    CryptoLog& log = CryptoLog::Instance();
    try {
        log.Write("Inicio OvikSignMessage");
        RequireArgument(result, "par de resultado");
        RequireArgument(para, "parâmetros");
        RequireArgument(para->pSigningCert, "certificado");
        RequireArgument(contents && contents[0], "conteúdo");
        RequireArgument(contentLengths, "tamanhos");
        return SignMessageRoad(policyName, policyVersion, para, detached, contents[0], contentLengths[0], result);
    } catch (const std::exception& e) {
        LogException(&e);
    } catch (...) {
        LogException(nullptr);
    }
    log.LogModules();
    log.Write("Fim OvikSignMessage - EXCEPTION_STD_SIGN_AND_VERIFY");
    return EXCEPTION_STD_SIGN_AND_VERIFY;
}

PELORIN_API int32_t OvikAddSigner(const char* policyName, const char* policyVersion, HCRYPTMSG* message,
                                  PCCERT_CONTEXT signerCertificate, PCRYPT_ATTRIBUTE signedAttributes,
                                  DWORD signedCount, PCRYPT_ATTRIBUTE unsignedAttributes, DWORD unsignedCount) {
    CryptoLog& log = CryptoLog::Instance();
    try {
        log.Write("Inicio OvikAddSigner");
        RequireArgument(message && *message, "mensagem");
        RequireArgument(signerCertificate, "certificado");
        RequireArgument(signedAttributes || signedCount == 0, "atributos assinados");
        RequireArgument(unsignedAttributes || unsignedCount == 0, "atributos não assinados");
        return AddSignerRoad(policyName, policyVersion, message, signerCertificate, signedAttributes, signedCount,
                             unsignedAttributes, unsignedCount);
    } catch (const std::exception& e) {
        LogException(&e);
    } catch (...) {
        LogException(nullptr);
    }
    log.LogModules();
    log.Write("Fim OvikAddSigner - EXCEPTION_STD_SIGN_AND_VERIFY");
    return EXCEPTION_STD_SIGN_AND_VERIFY;
}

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

PELORIN_API void LPAsIgnoreValidity(BOOL value) {
    const bool on = (static_cast<uint32_t>(value) & 0xFFu) != 0;
    try {
        CryptoLog::Instance().Printf("Configura LPAsIgnoreValidity para %s.", TrueFalse(on));
    } catch (...) {
    }
    IcpPoliciesContainer::GetInstance().SetLPAsIgnoreValidity(on);
}

PELORIN_API void PAsDefaultToMostRecent(BOOL value) {
    const bool on = (static_cast<uint32_t>(value) & 0xFFu) != 0;
    try {
        CryptoLog::Instance().Printf("Configura PAsDefaultToMostRecent para %s.", TrueFalse(on));
    } catch (...) {
    }
    IcpPoliciesContainer::GetInstance().SetPAsDefaultToMostRecent(on);
}
