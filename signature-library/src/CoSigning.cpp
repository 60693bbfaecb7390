// Co-signing: _CoSign and _CoSignEx add a signer to an open message.
#include <string>

#include "Asn1oid.h"
#include "Holders.h"
#include "LogDispatch.h"
#include "SigningSteps.h"
#include "marsibel/Export.h"
#include "marsibel/ResultCodes.h"
#include "marsibel/Revocation.h"
#include "marsibel/Signing.h"
#include "pelorin/Exports.h"
#include "platform/keys.h"
#include "platform/message.h"
#include "platform/sign.h"

using namespace marsibel::signing;
namespace result = marsibel::result;

namespace {

// A co-signature signs the content the message carries. A detached
// signature opened as a message has none: a signer added over it would sign
// empty content and no verifier would accept it, so it is refused with
// NO_CONTENT ("Sem conteúdo").
bool HasContentToSign(HCRYPTMSG message) {
    // PlatformMsgHasContent reports failure through its return value and the answer through has,
    // so both must be true: a message that can't be queried counts as having no content.
    BOOL has = FALSE;
    return PlatformMsgHasContent(message, &has) && has;
}

}  // namespace

// Signs with the certificate's own private key and adds the signer, the chain and perhaps the list
// straight into the caller's message. The signing time text is tested before the pointers, so a
// bad time is reported first even when a pointer is null as well.
MARSIBEL_API int32_t _CoSign(HCRYPTMSG message, PCCERT_CONTEXT cert, const char* signingTime, DWORD chainFlags,
                             DWORD crlFlags, BOOL interactive, BYTE** outMessage, int32_t* outLength) {
    // RunChecks fills both holders. They live outside the lambda, so what they hold stays valid
    // until GuardExport has returned.
    Chain chain;
    CrlHolder crl;
    return GuardExport("CoSign", result::COSIGN_EXCEPTION, [&]() -> int32_t {
        std::string time;
        if (!SigningTimeText(signingTime, time)) return result::INVALID_ARGUMENTS;
        if (!message || !cert || !outMessage || !outLength) return result::NULL_POINTER;
        if (!HasContentToSign(message)) return result::NO_CONTENT;
        int32_t r = 0;
        // A false return ends the call with the code RunChecks left in r. The key is not touched
        // until the checks have passed.
        if (!RunChecks(kCoSignChecks, cert, chainFlags, crlFlags, interactive, chain, crl, r)) return r;

        HCRYPTPROV_OR_NCRYPT_KEY_HANDLE prov = 0;
        DWORD keySpec = 0;
        BOOL callerFree = FALSE;
        // With the cache flag the platform keeps the key handle with the certificate context and
        // reports callerFree as FALSE, so prov is not released here.
        if (!CryptAcquireCertificatePrivateKey(cert, CRYPT_ACQUIRE_CACHE_FLAG, nullptr, &prov, &keySpec,
                                               &callerFree)) {
            LogSystemError(0, "CryptAcquireCertificatePrivateKey");
            return result::PROVIDER_FAILED;
        }
        SigningTime st;
        r = st.Build(time.c_str());
        if (r != 0) return r;
        // The braces zero the optional fields that are not set below. The structure holds pointers
        // into cert and st, so both must stay alive until CryptMsgControl has added the signer.
        CMSG_SIGNER_ENCODE_INFO signer{};
        signer.cbSize = sizeof signer;
        signer.pCertInfo = cert->pCertInfo;
        signer.hCryptProv = prov;
        signer.dwKeySpec = keySpec;
        // The cast is there because the platform structure takes a non-const string.
        signer.HashAlgorithm.pszObjId = const_cast<LPSTR>(kSha1);
        signer.cAuthAttr = 1;
        signer.rgAuthAttr = st.get();
        if (!CryptMsgControl(message, 0, CMSG_CTRL_ADD_SIGNER, &signer)) {
            LogSystemError(0, "CryptMsgControl");
            return result::FAILED_ADD_SIGNER_INFO;
        }
        // Each chain certificate goes into the message so that a verifier can find it there. The
        // blob only points at the encoded bytes the chain holds; nothing is copied on this side.
        for (DWORD i = 0; i < chain.count; ++i) {
            CRYPT_DATA_BLOB blob{chain.slot[i]->cbCertEncoded, chain.slot[i]->pbCertEncoded};
            if (!CryptMsgControl(message, 0, CMSG_CTRL_ADD_CERT, &blob)) {
                LogSystemError(0, "CryptMsgControl");
                return result::ADD_CERT_FAILED;
            }
        }
        // Embedding needs both a list from RunChecks and the CRL_FLAG_EMBED bit. With either one
        // absent the call goes on without a list and is no error.
        if (crl && (crlFlags & CRL_FLAG_EMBED)) {
            CRYPT_DATA_BLOB blob{crl.get()->cbCrlEncoded, crl.get()->pbCrlEncoded};
            if (!CryptMsgControl(message, 0, CMSG_CTRL_ADD_CRL, &blob)) {
                LogSystemError(0, "CryptMsgControl");
                return result::ADD_CRL_FAILED;
            }
        }
        return EncodedMessage(message, outMessage, outLength);
    });
}

// Leaves the signing to the engine function, which gets the caller's attributes and the configured
// policy identifier and version. From there on the code works on the handle the engine leaves in
// work, which may differ from message.
MARSIBEL_API int32_t _CoSignEx(HCRYPTMSG message, PCCERT_CONTEXT cert, PCRYPT_ATTRIBUTE authAttrs, int32_t cAuthAttrs,
                               PCRYPT_ATTRIBUTE unauthAttrs, int32_t cUnauthAttrs, DWORD chainFlags, DWORD crlFlags,
                               BOOL interactive, BYTE** outMessage, int32_t* outLength) {
    Chain chain;
    CrlHolder crl;
    // The working copy of the handle: the engine replaces it by a message of
    // its own, which is closed here; the caller's stays as it was.
    HCRYPTMSG work = message;
    // Closes work only when the engine has replaced it, then points it back at message, so a
    // second call does nothing and the caller's handle is not closed.
    auto closeWork = [&] {
        if (work && work != message) CryptMsgClose(work);
        work = message;
    };
    int32_t r = GuardExport("CoSignEx", result::COSIGN_EXCEPTION, [&]() -> int32_t {
        // AttributesOk has to pass before the engine call, where the signed counts are cast to
        // DWORD: there a count of -1 would turn into 4294967295.
        if (!message || !cert || !outMessage || !outLength ||
            !AttributesOk(authAttrs, cAuthAttrs, unauthAttrs, cUnauthAttrs))
            return result::NULL_POINTER;
        if (!HasContentToSign(message)) return result::NO_CONTENT;
        int32_t res = 0;
        if (!RunChecks(kCoSignExChecks, cert, chainFlags, crlFlags, interactive, chain, crl, res)) return res;
        OvikAddSignerFn add = Asn1oid::EngineAddSigner();
        if (!add) return marsibel::result::ENGINE_NOT_BOUND;
        std::string name = Asn1oid::PolicyId(), version = Asn1oid::PolicyVersion();
        int32_t e = add(name.c_str(), version.c_str(), &work, cert, authAttrs, (DWORD)cAuthAttrs, unauthAttrs,
                        (DWORD)cUnauthAttrs);
        // A negative engine code goes back to the caller unchanged. If the engine had already
        // replaced the handle, closeWork releases it after the lambda.
        if (e < 0) {
            LogSystemError(0, "OvikAddSigner");
            return e;
        }
        if (crl && (crlFlags & CRL_FLAG_EMBED)) {
            CRYPT_DATA_BLOB blob{crl.get()->cbCrlEncoded, crl.get()->pbCrlEncoded};
            // The list goes into work, the message that is encoded below, which need not be the
            // caller's.
            if (!CryptMsgControl(work, 0, CMSG_CTRL_ADD_CRL, &blob)) {
                LogSystemError(0, "CryptMsgControl");
                return result::ADD_CRL_FAILED;
            }
        }
        if (work == message) return EncodedMessage(work, outMessage, outLength);
        // The engine's message is closed here anyway: its bytes become the
        // result instead of being copied into a new block.
        HCRYPTMSG engineMessage = work;
        // Ownership passes to TakeEncodedMessage. Resetting work first makes the later closeWork a
        // no-op; without it the engine's message would be closed a second time.
        work = message;
        return TakeEncodedMessage(engineMessage, outMessage, outLength);
    });
    closeWork();
    return r;
}
