// OvikSignMessage: a new signed message of one content, made under the
// signature policy's rule and verified before it is handed out.
#include <cstdlib>
#include <cstring>
#include <new>

#include "api/EngineRoads.h"
#include "api/SigningRoad.h"
#include "cms/message/CmsSignedData.h"
#include "cms/message/CmsSignedDataGenerator.h"
#include "cms/message/CmsSignedDataVerifier.h"
#include "cms/message/CmsSigner.h"
#include "pelorin/Exports.h"
#include "utils/ByteArray.h"
#include "utils/CryptoLog.h"
#include "utils/InputStream.h"
#include "x509/X509Certificate.h"

using namespace EngineRoads;

namespace {

// The road of OvikSignMessage after its arguments were checked.
int32_t SignMessageRoad(const char* policyName, const char* policyVersion, const CRYPT_SIGN_MESSAGE_PARA* para,
                        BOOL detached, const BYTE* content, DWORD contentLength, OvikSignResult* result) {
    static const char* kRoad = "OvikSignMessage";
    CryptoLog& log = CryptoLog::Instance();
    X509Certificate certificate(para->pSigningCert);
    RoadStart start;
    // Settles trust, attributes and policy before any signing, so a refusal here never reaches the
    // signer's key through the generator. The order inside matters: the policy is looked up at the
    // reference time, which is read from the signed attributes just loaded.
    int32_t started = StartRoad(kRoad, certificate, para->rgAuthAttr, para->cAuthAttr, para->rgUnauthAttr,
                                para->cUnauthAttr, policyName, policyVersion, "FAILED_SIGN_MESSAGE",
                                FAILED_SIGN_MESSAGE, start);
    // With no policy name the start still succeeds and leaves start.rule null, which ApplyRule
    // below accepts. A name whose policy is not found ends the road here with -220.
    if (started != OK) return started;

    CmsSigner signer;
    // The signer is handed addresses of certificate and of start's collections. Both are declared
    // before it and so outlive it; keep that order.
    signer.SetCertificate(&certificate);
    // A null certificate array forces the count to 0, whatever cMsgCert says, so no count goes
    // with a null array.
    signer.SetCertificates(para->rgpMsgCert, para->rgpMsgCert ? para->cMsgCert : 0);
    signer.SetSignedAttributes(&start.signedAttributes);
    signer.SetUnsignedAttributes(&start.unsignedAttributes);
    ApplyRule(signer, start.rule);

    // Exactly 1 means detached; another nonzero BOOL such as 2 gives an attached message. The
    // verifier below repeats this test, and the two must agree.
    CmsSignedDataGenerator generator(detached == 1);
    generator.SetContent(Utils::ByteArray(content, contentLength));
    Utils::ByteArray out;
    StatusHolder status;
    generator.Generate(&status, signer, out);
    if (CheckFailed(status)) {
        // The first failure is not final: the same signer and content go through once more with
        // the platform way switched off. The status is emptied first so that the second check
        // judges the second attempt alone.
        generator.SetUsePlatform(false);
        status.reset();
        generator.Generate(&status, signer, out);
        // Read before CheckFailed, whose log writing may replace the thread's last error.
        // SigningFailed needs this value to choose between the SHA-256 result and the general one.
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
    // An empty output still asks for one byte, because malloc(0) may return null and would look
    // like exhausted memory here. The exception ends in the export's handler as
    // EXCEPTION_STD_SIGN_AND_VERIFY.
    if (!buffer) throw std::bad_alloc();
    std::memcpy(buffer, out.Data(), out.Length());
    result->cbEncoded = out.Length();
    result->pbEncoded = buffer;
    log.Write("Fim OvikSignMessage - OK");
    return OK;
}

}  // namespace

// Signs the first content only: contentCount is not read, so a count of 3 still signs just
// contents[0] with contentLengths[0].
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
        // Must precede the next check, which reads through para.
        RequireArgument(para, "parâmetros");
        RequireArgument(para->pSigningCert, "certificado");
        // Empty content needs a non-null pointer too, with a length of 0.
        RequireArgument(contents && contents[0], "conteúdo");
        RequireArgument(contentLengths, "tamanhos");
        return SignMessageRoad(policyName, policyVersion, para, detached, contents[0], contentLengths[0], result);
    } catch (const std::exception& e) {
        LogException(&e);
    } catch (...) {
        LogException(nullptr);
    }
    // Reached only after one of the handlers above, since the road's own results return from
    // inside the try.
    log.LogModules();
    log.Write("Fim OvikSignMessage - EXCEPTION_STD_SIGN_AND_VERIFY");
    return EXCEPTION_STD_SIGN_AND_VERIFY;
}
