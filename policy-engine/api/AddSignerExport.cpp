// OvikAddSigner: a signer added to a private copy of the caller's message
// (by the way its certificate's type and key provider call for), every
// signer of the new message verified before it replaces the caller's.
#include <memory>
#include <stdexcept>

#include "api/EngineRoads.h"
#include "api/SigningRoad.h"
#include "cms/message/CmsSignedData.h"
#include "cms/message/CmsSignedDataVerifier.h"
#include "cms/message/CmsSigner.h"
#include "cms/message/CmsSignerInfo.h"
#include "cms/message/CmsSignerInfoVerifier.h"
#include "cms/message/KeyProvInfo.h"
#include "pelorin/Exports.h"
#include "platform/message.h"
#include "utils/ByteArray.h"
#include "utils/CryptoLog.h"
#include "utils/WideText.h"
#include "x509/AtributosDoCertificado.h"
#include "x509/X509Certificate.h"

using namespace EngineRoads;

namespace {

// The first name is narrow because it is compared with the provider name after its conversion from
// wide text; the second stays wide because PatchKeyProvInfo receives it as it is.
constexpr const char* kEnhancedProvider = "Microsoft Enhanced Cryptographic Provider v1.0";
constexpr const char16_t kPrototypeAesProvider[] = u"Microsoft Enhanced RSA and AES Cryptographic Provider (Prototype)";

// Chooses the way of adding the signer from the certificate's type and key
// provider (step by step in the log). False: the provider rewrite failed.
bool ChooseProvider(X509Certificate& certificate, PCCERT_CONTEXT context, CmsSignedData& message) {
    // Most failures here are not fatal. When the attributes or the key's provider cannot be read,
    // the result is still true and the message keeps the way it came with, which
    // AddSignerWithRetry can switch if it does not work.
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
    // For any type other than A1 the CryptoAPI is chosen at once, without a look at the key
    // provider.
    if (attributes->type != Utils::SmallString("A1")) {
        log.Write("Certificado não é A1 - Utilizando CryptoAPI");
        message.SetUseCryptoApi(true);
        return true;
    }
    CRYPT_KEY_PROV_INFO* info = nullptr;
    if (!GetKeyProvInfo(context, &info) || !info) {
        // A failed call may still have handed out a block, so it is released here, before the
        // owner below exists.
        if (info) LocalFree(info);
        log.Write("Falha obtendo contexto da chave privada");
        return true;
    }
    // From here on the block is released on every return and also when the logging or the text
    // conversion throws.
    std::unique_ptr<CRYPT_KEY_PROV_INFO, HLOCAL (*)(HLOCAL)> owned(info, [](HLOCAL p) { return LocalFree(p); });
    Utils::SmallString provider;
    // A missing provider name leaves the text empty. It then does not match the enhanced provider,
    // and the message keeps its present way.
    if (info->pwszProvName) Utils::WideToMultiByte(info->pwszProvName, provider);
    log.Printf("Provider: %s", provider.CStr());
    if (strcasecmp(provider.CStr(), kEnhancedProvider) != 0) {
        log.Write("Provider válido");
        return true;
    }
    log.Write("Provider MS_ENHANCED_PROVIDER");
    // IsWindowsXp answers false in EngineRoads.cpp, so an A1 key held by the enhanced provider is
    // signed through the CryptoAPI.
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

// Prepares the signer, adds it to the engine's own message, hands the result to the caller and
// then verifies the signers. Known failures return a result code; anything thrown goes up to
// OvikAddSigner.
int32_t AddSignerRoad(const char* policyName, const char* policyVersion, HCRYPTMSG* messageHandle,
                      PCCERT_CONTEXT signerCertificate, PCRYPT_ATTRIBUTE signedRecords, DWORD signedCount,
                      PCRYPT_ATTRIBUTE unsignedRecords, DWORD unsignedCount) {
    static const char* kRoad = "OvikAddSigner";
    CryptoLog& log = CryptoLog::Instance();
    X509Certificate certificate(signerCertificate);
    // The signer below is given addresses of the certificate and of the collections in start. Both
    // are declared before it, so they are destroyed after it; keep this order.
    RoadStart start;
    int32_t started = StartRoad(kRoad, certificate, signedRecords, signedCount, unsignedRecords, unsignedCount,
                                policyName, policyVersion, "FAILED_ADD_SIGNER_INFO", FAILED_ADD_SIGNER_INFO, start);
    // StartRoad's own result goes back unchanged, and the caller's handle has not been touched
    // yet.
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
    // The framework is the first choice; ChooseProvider below may turn it to the CryptoAPI, so
    // this line has to come before it.
    message.SetUseCryptoApi(false);
    if (!ChooseProvider(certificate, signerCertificate, message)) return FAILED_CHANGING_PROVIDER;

    // The same holder served the chain step above and is emptied before it takes the next result.
    status.reset();
    AddSignerWithRetry(&status, message, signer);
    // AddSignerWithRetry ends with its second attempt and does not log it. The last error is
    // therefore picked up here, before another log call could change it.
    if (!StatusInfo::IsOk(status))
        return SigningFailed(kRoad, certificate, GetLastError(), "FAILED_ADD_SIGNER_INFO_SHA256",
                             FAILED_ADD_SIGNER_INFO_SHA256, "FAILED_ADD_SIGNER_INFO", FAILED_ADD_SIGNER_INFO);

    // The caller's message and the new one hold the same content: what the
    // caller's has already hashed for its signers (when it listed them) is
    // not hashed again for the check below.
    PlatformMsgShareContentDigests(*messageHandle, message.GetHandle());
    // The duplicate gives the caller a reference that outlives the local message. It is stored
    // before the loop below, so when a signature fails there, the caller gets the error code and
    // already holds the new handle.
    HCRYPTMSG added = CryptMsgDuplicate(message.GetHandle());
    // Ends in the handlers of OvikAddSigner as EXCEPTION_STD_SIGN_AND_VERIFY, with the caller's
    // handle unchanged.
    if (!added) throw std::runtime_error("CryptMsgDuplicate");
    *messageHandle = added;

    CmsSignedDataVerifier verifier(message);
    CmsSignerInfoCollection* signers = message.GetSignerInfos();
    // A missing collection counts as no signers; the loop is then skipped and the result is OK.
    const uint32_t count = signers ? signers->Count() : 0;
    // Covers the signers that were there before as well as the new one, so an older signature that
    // does not verify also fails the call. The first failure ends the loop.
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

}  // namespace

// The border between C++ and the caller: what the road throws is logged and becomes a result code.
// A null argument takes the same path, since RequireArgument throws, so it returns
// EXCEPTION_STD_SIGN_AND_VERIFY and has no code of its own.
PELORIN_API int32_t OvikAddSigner(const char* policyName, const char* policyVersion, HCRYPTMSG* message,
                                  PCCERT_CONTEXT signerCertificate, PCRYPT_ATTRIBUTE signedAttributes,
                                  DWORD signedCount, PCRYPT_ATTRIBUTE unsignedAttributes, DWORD unsignedCount) {
    CryptoLog& log = CryptoLog::Instance();
    try {
        log.Write("Inicio OvikAddSigner");
        // The pointer is tested before the handle it points to, and AddSignerRoad relies on both.
        RequireArgument(message && *message, "mensagem");
        RequireArgument(signerCertificate, "certificado");
        // A null array is accepted as long as its count is 0.
        RequireArgument(signedAttributes || signedCount == 0, "atributos assinados");
        RequireArgument(unsignedAttributes || unsignedCount == 0, "atributos não assinados");
        return AddSignerRoad(policyName, policyVersion, message, signerCertificate, signedAttributes, signedCount,
                             unsignedAttributes, unsignedCount);
    } catch (const std::exception& e) {
        LogException(&e);
    } catch (...) {
        // Something that is not a std::exception has no text to read; null makes LogException
        // write "..." in its place.
        LogException(nullptr);
    }
    log.LogModules();
    log.Write("Fim OvikAddSigner - EXCEPTION_STD_SIGN_AND_VERIFY");
    return EXCEPTION_STD_SIGN_AND_VERIFY;
}
