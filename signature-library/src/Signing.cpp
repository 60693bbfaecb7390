// Signing: _Sign, _SignEx, _SignExVerifyChainAndRevocation and
// SetKeyProvFlag.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "Asn1oid.h"
#include "Holders.h"
#include "LogDispatch.h"
#include "SigningSteps.h"
#include "marsibel/Chain.h"
#include "marsibel/ResultCodes.h"
#include "marsibel/Revocation.h"
#include "marsibel/Signing.h"
#include "pelorin/Exports.h"
#include "platform/cert.h"
#include "platform/message.h"
#include "platform/sign.h"

using namespace marsibel::signing;
namespace result = marsibel::result;

namespace {

// A null pointer is accepted only with length 0. A negative length is refused here because the
// callers later cast it to DWORD, where -1 would become 4294967295 bytes.
bool ContentOk(const BYTE* content, int32_t contentLength) {
    return contentLength >= 0 && (contentLength == 0 || content);
}

// The handler of _Sign and _SignEx: the box in interactive mode, the event,
// and SIGN_EXCEPTION ("Exceção ao assinar").
template <class Body>
int32_t GuardSigning(const char* logName, BOOL interactive, Body&& body) {
    return GuardExport(logName, result::SIGN_EXCEPTION, std::forward<Body>(body), [&] {
        Box(interactive, "Ocorreu um problema durante a assinatura - excp", "Error");
    });
}

// The engine's message with the fetched list put into it: the engine does
// not read the list of the signing parameters, so it is added here, as
// _CoSignEx adds it to the engine's message. 1 with the new block, or the
// failure's code (-115 when the list cannot be added).
int32_t WithCrl(const BYTE* encoded, DWORD size, PCCRL_CONTEXT crl, BYTE** out, int32_t* outLength) {
    // Message type 0 lets the decoder take the type from the encoded bytes. The single update
    // passes TRUE for the final block, since the whole message is given at once.
    MsgHolder msg(CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, nullptr));
    if (!msg || !CryptMsgUpdate(msg.get(), encoded, size, TRUE)) {
        LogSystemError(0, "CryptMsgUpdate");
        return result::ADD_CRL_FAILED;
    }
    // AddCrl also returns 1 when the message already carries this list; the message is then
    // encoded again and handed out all the same. On any other code neither output has been
    // written.
    int32_t r = AddCrl(msg.get(), crl);
    if (r != 1) return r;
    return EncodedMessage(msg.get(), out, outLength);
}

// Signs in two engine calls, one for the size and one for the message, after the checks of
// kSignChecks. The outputs are written only after the second call succeeds, so a failure leaves
// the caller's variables as they were.
int32_t SignBody(PCCERT_CONTEXT cert, const BYTE* content, int32_t contentLength, const char* signingTime,
                 BOOL detached, DWORD chainFlags, DWORD crlFlags, BOOL interactive, BYTE** outMessage,
                 int32_t* outLength) {
    std::string time;
    // The time is judged before the certificate: a malformed time together with a null certificate
    // gives INVALID_ARGUMENTS and no box.
    if (!SigningTimeText(signingTime, time)) return result::INVALID_ARGUMENTS;
    if (!cert) {
        Box(interactive, "Por favor, tente novamente e selecione um certificado", "Alerta");
        return result::NO_CERTIFICATE;
    }
    if (!ContentOk(content, contentLength) || !outMessage || !outLength) return result::INVALID_ARGUMENTS;
    Chain chain;
    CrlHolder crl;
    int32_t r = 0;
    // When the checks go on, r may still hold a tolerated negative code such as ROOT_NOT_ICP. It
    // is not passed on: st.Build overwrites it and a finished signature returns 1, whereas _SignEx
    // accepts it and returns the engine's code.
    if (!RunChecks(kSignChecks, cert, chainFlags, crlFlags, interactive, chain, crl, r)) return r;

    // Must outlive para, which keeps only a pointer to this attribute. The same holds for chain
    // and crl above.
    SigningTime st;
    r = st.Build(time.c_str());
    if (r == result::NO_MEMORY) Box(interactive, "Erro ao alocar memória - Signing Time", "Error");
    if (r != 0) return r;
    SignPara para(cert, chain, crl.get(), crlFlags, st.get(), 1, nullptr, 0);

    const BYTE* parts[1] = {content};
    DWORD sizes[1] = {(DWORD)contentLength};
    DWORD cb = 0;
    // With a null buffer the call only reports the size needed in cb. That value is then the
    // capacity given to the second call, which replaces it with the length really written, so
    // outLength comes from the second call.
    if (!CryptSignMessage(para.get(), detached ? TRUE : FALSE, 1, parts, sizes, nullptr, &cb)) {
        LogSystemError(0, "CryptSignMessage");
        return result::BUFFER_SIZE_FAILED;
    }
    // The message is signed straight into the block handed to the caller, so
    // that a large content is copied once.
    HeapPtr<BYTE> buffer(static_cast<BYTE*>(calloc((size_t)cb + 1, 1)));
    if (!buffer) {
        Box(interactive, "Erro ao alocar memória - CryptSignMessage", "Error");
        return result::NO_MEMORY;
    }
    if (!CryptSignMessage(para.get(), detached ? TRUE : FALSE, 1, parts, sizes, buffer.get(), &cb)) {
        if (interactive && GetLastError() != 0) ShowSystemError();
        LogSystemError(0, "CryptSignMessage");
        return result::FAILED_SIGN_MESSAGE;
    }
    *outMessage = buffer.release();  // the caller's now
    *outLength = (int32_t)cb;
    return 1;
}

}  // namespace

// Gives 1 when the key provider information has nonzero flags, whether found so or set here, 0
// when the certificate has no such information, and a negative code for a null certificate or a
// failed write.
int32_t SetKeyProvFlag(PCCERT_CONTEXT cert) {
    if (!cert) return result::NULL_POINTER;
    DWORD cb = 0;
    if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &cb) || !cb) return 0;
    // Counted in 64-bit words so that the structure, which holds pointers, is suitably aligned.
    // The size is rounded up: cb = 20 gives (20 + 7) / 8 = 3 words, 24 bytes.
    std::vector<uint64_t> buf((cb + 7) / 8);
    if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, buf.data(), &cb)) return 0;
    auto* info = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(buf.data());
    // Flags that are already set are left alone, so a second call on the same certificate changes
    // nothing.
    if (info->dwFlags != 0) return 1;
    info->dwFlags = CERT_SET_KEY_PROV_HANDLE_PROP_ID;
    // The strings that info points to lie inside buf, so buf has to stay alive until this call has
    // returned.
    if (!CertSetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, 0, info)) {
        LogSystemError(0, "CertSetCertificateContextProperty");
        return result::CERT_CONTEXT_FAILED;
    }
    return 1;
}

MARSIBEL_API int32_t _Sign(PCCERT_CONTEXT cert, const BYTE* content, int32_t contentLength, const char* signingTime,
                           BOOL detached, DWORD chainFlags, DWORD crlFlags, BOOL interactive, BYTE** outMessage,
                           int32_t* outLength) {
    return GuardSigning("Sign", interactive, [&] {
        return SignBody(cert, content, contentLength, signingTime, detached, chainFlags, crlFlags, interactive,
                        outMessage, outLength);
    });
}

// chainOut needs room for SIGNING_CHAIN_SLOTS entries: on success each one is written, the empty
// ones as null. On failure no output is touched. A negative return can still mean success, when it
// is the tolerated ROOT_NOT_ICP.
MARSIBEL_API int32_t _SignExVerifyChainAndRevocation(PCCERT_CONTEXT cert, DWORD chainFlags, DWORD crlFlags,
                                                     BOOL interactive, PCCERT_CONTEXT* chainOut, DWORD* outCount,
                                                     PCCRL_CONTEXT* outCrl, BOOL* outGotCrl) {
    if (!cert || !chainOut || !outCount) return result::NULL_POINTER;
    Chain chain;
    CrlHolder crl;
    int32_t r = 0;
    if (!RunChecks(kSignExChecks, cert, chainFlags, crlFlags, interactive, chain, crl, r)) return r;
    // Hand the chain and the list over.
    for (int i = 0; i < SIGNING_CHAIN_SLOTS; ++i) {
        // Ownership moves slot by slot. Without the null written next, the destructor of chain
        // would free certificates that the caller now holds.
        chainOut[i] = chain.slot[i];
        chain.slot[i] = nullptr;
    }
    *outCount = chain.count;
    // Has to come before the release below, which empties the holder and would turn this answer
    // into FALSE.
    if (outGotCrl) *outGotCrl = crl ? TRUE : FALSE;
    // With a null outCrl the list stays in the holder and is freed on return.
    if (outCrl) *outCrl = crl.release();
    return r;
}

MARSIBEL_API int32_t _SignEx(PCCERT_CONTEXT cert, const BYTE* content, int32_t contentLength, BOOL detached,
                             PCRYPT_ATTRIBUTE authAttrs, int32_t cAuthAttrs, PCRYPT_ATTRIBUTE unauthAttrs,
                             int32_t cUnauthAttrs, DWORD chainFlags, DWORD crlFlags, BOOL interactive,
                             BYTE** outMessage, int32_t* outLength) {
    // These holders stand outside the guarded body, so they are released when the function
    // returns, after any handler has run.
    Chain chain;
    CrlHolder crl;
    HeapPtr<BYTE> engineBlock;  // the engine's message, on the shared C heap
    return GuardSigning("SignEx", interactive, [&]() -> int32_t {
        if (!cert) {
            Box(interactive, "Por favor, tente novamente e selecione um certificado", "Alerta");
            return result::NO_CERTIFICATE;
        }
        if (!ContentOk(content, contentLength) || !outMessage || !outLength ||
            !AttributesOk(authAttrs, cAuthAttrs, unauthAttrs, cUnauthAttrs))
            return result::INVALID_ARGUMENTS;
        // The result is ignored on purpose of flow: a certificate without key provider
        // information, or a failed write, does not stop the signature.
        SetKeyProvFlag(cert);
        BOOL gotCrl = FALSE;
        PCCRL_CONTEXT got = nullptr;
        // The slots and the count are filled in place, so the destructor of chain becomes
        // responsible for slots 1 and up.
        int32_t r = _SignExVerifyChainAndRevocation(cert, chainFlags, crlFlags, interactive, chain.slot, &chain.count,
                                                    &got, &gotCrl);
        // Taken over before the code is tested, so that the list is freed on each return below.
        crl.reset(got);
        // ROOT_NOT_ICP is the one negative code that may pass, and only without
        // CHAIN_FLAG_NON_ICP_FATAL.
        if (!(r >= 0 || (r == result::ROOT_NOT_ICP && !(chainFlags & CHAIN_FLAG_NON_ICP_FATAL)))) return r;

        SignPara para(cert, chain, crl.get(), crlFlags, authAttrs, (DWORD)cAuthAttrs, unauthAttrs,
                      (DWORD)cUnauthAttrs);
        OvikSignMessageFn sign = Asn1oid::EngineSignMessage();
        if (!sign) return marsibel::result::ENGINE_NOT_BOUND;
        OvikSignResult pair{0, nullptr};
        const BYTE* parts[1] = {content};
        DWORD sizes[1] = {(DWORD)contentLength};
        // Kept in named strings so that the c_str() pointers stay valid during the engine call.
        std::string name = Asn1oid::PolicyId(), version = Asn1oid::PolicyVersion();
        r = sign(name.c_str(), version.c_str(), para.get(), detached, 1, parts, sizes, nullptr, &pair);
        // Owned before r is looked at, so a block that comes back along with a failure code is
        // freed too.
        engineBlock.reset(pair.pbEncoded);
        // Zero counts as a failure here, not only negative codes.
        if (r <= 0) {
            if (interactive && GetLastError() != 0) ShowSystemError();
            LogSystemError(0, "CryptSignMessage");
            return result::FAILED_SIGN_MESSAGE;
        }
        // Both ways give the caller a block of its own; engineBlock is freed on return. The list
        // is added only when one was obtained and embedding was asked for.
        const int32_t h = crl && (crlFlags & CRL_FLAG_EMBED)
                              ? WithCrl(engineBlock.get(), pair.cbEncoded, crl.get(), outMessage, outLength)
                              : HandOut(engineBlock.get(), pair.cbEncoded, outMessage, outLength);
        // The helper's 1 means success and gives way to the engine's own positive code: engine 2
        // and helper 1 return 2, while a helper's NO_MEMORY is returned as it is.
        return h == 1 ? r : h;
    });
}
