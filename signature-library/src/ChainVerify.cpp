// The attached verification of one signer: key usage, chain and revocation
// after its signature, with the status text, and the three exported
// verification functions.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "CertTexts.h"
#include "CertificateCrl.h"
#include "ChainTrust.h"
#include "CrlChecks.h"
#include "CrlDownload.h"
#include "Holders.h"
#include "KeyUsage.h"
#include "ListBuildFetches.h"
#include "LogDispatch.h"
#include "SignedAttributes.h"
#include "SignerSignature.h"
#include "TextHelpers.h"
#include "marsibel/Chain.h"
#include "marsibel/ErrorTexts.h"
#include "marsibel/Export.h"
#include "marsibel/Lists.h"
#include "marsibel/ResultCodes.h"
#include "marsibel/Revocation.h"
#include "platform/cert.h"
#include "platform/message.h"
#include "platform/msgbox.h"
#include "platform/store.h"
#include "platform/winbase.h"

namespace marsibel {

using namespace signercheck;

namespace {

// The signing time of a signer as FILETIME; the current time when the
// signer has none or its text is not a time.
FILETIME SigningTimeOrNow(HCRYPTMSG message, DWORD index) {
    // Read first, as it is the fallback for a missing attribute, a text of another form and a
    // failed conversion alike.
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    char* text = nullptr;
    DWORD len = 0;
    FILETIME ft = now;
    if (GetSigningTime(message, index, &text, &len) == 1 && text && IsCompactTime(text)) {
        // Whatever a failed conversion left in ft is replaced by the current time.
        if (CharTimeToFileTime(text, &ft) != 0) ft = now;
    }
    std::free(text);
    return ft;
}

// The break goes in front of a line only when text is already there, so the result neither starts
// nor ends with one because of this function.
void AppendLine(std::string& text, const std::string& line) {
    if (!text.empty()) text += "\r\n";
    text += line;
}

// Steps 1 to 4 of the verification of one certificate's signers, with the
// status text; the result of the last check, or -127 when a signature does
// not verify.
int32_t CheckCertificate(HCRYPTMSG message, PCCERT_CONTEXT cert, int32_t signerIndex, uint32_t chainFlags,
                         uint32_t crlFlags, std::string& text, PCCRL_CONTEXT* crlOut) {
    // An invalid signature does not end the checks: it is kept aside while the later steps still
    // add their lines to the text, and it decides the code only on return.
    bool signatureValid = VerifySignerSignature(message, cert, signerIndex) == 1;
    if (!signatureValid) AppendLine(text, "Assinatura inválida");

    // From here on `result` holds the latest check's code and is overwritten by the next one,
    // while `text` accumulates; a caller who wants the earlier findings must read the text.
    int32_t result = VerifyKeyUsage(cert);
    if (result < 0) AppendLine(text, "Propósito da chave inválido");

    if (!(chainFlags & 0xFF & CHAIN_FLAG_SKIP)) {
        result = VerifyChainEx(cert, false, nullptr, nullptr, nullptr, nullptr);
        // Without the flag the other root gets no line in the text, but `result` keeps the code,
        // and it is what comes back when the revocation step is skipped.
        if (result == marsibel::result::ROOT_NOT_ICP) {
            if (chainFlags & 0xFF & CHAIN_FLAG_NON_ICP_FATAL) AppendLine(text, "Certificado não-ICP");
        } else if (result < 0) {
            AppendLine(text, _ErrorDescription(result));
        }
    }

    if (!(crlFlags & 0xFF & CRL_FLAG_SKIP)) {
        PCCRL_CONTEXT crl = nullptr;
        // A null list alone does not tell why there is none; `fetched` separates a chain that was
        // not trusted from points that failed.
        int32_t fetched = GetCRL(cert, &crl, nullptr);
        if (!crl && fetched == kRevocationNotChecked) {
            // Nothing was asked of the points of an untrusted chain; a failed
            // check before stays the result.
            AppendLine(text, kUntrustedChainText);
            if (result >= 0) result = kRevocationNotChecked;
            return signatureValid ? result : result::ATTACHED_CHECK_FAILED;
        }
        FILETIME revokedAt{};
        // Without a list the fetch code stands in for the verdict, and revokedAt stays zero.
        result = crl ? VerifyRevocation(crl, cert, &revokedAt) : fetched;
        // A list that does not condemn the certificate adds no line; the empty branch keeps 1 away
        // from the descriptions below.
        if (result == 1) {
        } else if (result == marsibel::result::SIGNER_CRL_FAILED || result == marsibel::result::CRL_HTTP_TIMEOUT || result == marsibel::result::CRL_HTTP_UNAUTHORISED || IsCrlFetchFailure(result)) {
            // These failures share one message, since they concern getting the list and not what
            // it says of the certificate.
            AppendLine(text, "Não foi possível obter a CRL");
        } else {
            AppendLine(text, _ErrorDescription(result));
        }
        if (result == marsibel::result::REVOKED) {
            // The signing time of the signer checked (of the first signer when
            // the check is by certificate).
            FILETIME signedAt = SigningTimeOrNow(message, signerIndex >= 0 ? static_cast<DWORD>(signerIndex) : 0);
            // Only a revocation strictly earlier than the signing counts: revoked on the 10th and
            // signed on the 12th adds the words, the same instant or a later revocation does not.
            // The code remains REVOKED either way.
            if (CompareFileTime(&revokedAt, &signedAt) < 0) {
                if (text.empty()) text = "Certificado revogado";
                else text += ", Certificado revogado";
            }
        }
        *crlOut = crl;
    }
    // The signature outranks the other checks: even a revocation result of 1 becomes -127 here.
    return signatureValid ? result : result::ATTACHED_CHECK_FAILED;
}

}  // namespace

}  // namespace marsibel

using namespace marsibel;

// Checks one signer in a fixed order: key usage, chain, revocation, then the signature itself.
// Unlike CheckCertificate it gathers no text and returns at the first failure of key usage or
// chain, so such a code says nothing about whether the signature verifies.
MARSIBEL_API int32_t _VerifyAttachedSignatureByIndex(HCRYPTMSG message, uint32_t chainFlags, uint32_t crlFlags,
                                                     BOOL interactive, uint32_t index) {
    // Destroyed in reverse order, so the list and the certificate are let go before the store the
    // certificate was looked up in.
    StoreHolder store;
    CertHolder cert;
    CrlHolder crl;
    return GuardExport("VerifyAttachedSignatureByIndex", result::ATTACHED_EXCEPTION, [&]() -> int32_t {
        CallFetchDeadline fetches;
        std::vector<uint64_t> block;
        // Only the code matters here: it stops an index without usable signer information before a
        // store is opened, and `block` is not read afterwards.
        int32_t result = SignerCertInfo(message, index, block);
        if (result < 0) return result;
        store.reset(CertOpenStore(CERT_STORE_PROV_MSG, DEFAULT_ENCODING, 0, 0, message));
        if (!store) {
            LogSystemError(0, "CertOpenStore");
            return result::CERT_STORE_OPEN_FAILED;
        }
        cert.reset(PlatformMsgGetSignerCertificate(message, index, store.get()));
        if (!cert) {
            LogSystemError(0, "CertGetSubjectCertificateFromStore");
            return result::CERT_INFO_FAILED;
        }
        result = VerifyKeyUsage(cert.get());
        if (result < 0) {
            // The box holds the call until someone dismisses it, so a caller without a user at the
            // screen must pass FALSE.
            if (interactive)
                MessageBoxA(nullptr, "Key usage inválido do certificado selecionado", "Error", MB_OK | MB_ICONINFORMATION);
            return result;
        }
        if (!(chainFlags & 0xFF & CHAIN_FLAG_SKIP)) {
            result = VerifyChainEx(cert.get(), false, nullptr, nullptr, nullptr, nullptr);
            // A trusted root outside ICP-Brasil ends the check only when the flag makes it fatal.
            // Otherwise -315 stays in `result`, to be replaced by a revocation verdict or, with
            // CRL_FLAG_SKIP, returned at the end if the signature verifies.
            if (result < 0 && !(result == result::ROOT_NOT_ICP && !(chainFlags & 0xFF & CHAIN_FLAG_NON_ICP_FATAL))) return result;
        }
        if (!(crlFlags & 0xFF & CRL_FLAG_SKIP)) {
            // With crlFlags 0x00030200 the wait is 2 units, or 20 seconds, and the attempts are 3.
            // As the wait also follows the last failed attempt, this can hold the caller for up to
            // 60 seconds besides the downloads.
            int32_t fetched = (crlFlags & (CRL_FLAG_WAIT_MASK | CRL_FLAG_ATTEMPTS_MASK))
                                  ? FetchCrlWithRetries(cert.get(), crlFlags, "VerifyAttachedSignatureByIndex", crl.out())
                                  : GetCRL(cert.get(), crl.out(), nullptr);
            // This one code leaves at once, before the signature is checked; other fetch failures
            // stay in `result` and go on to VerifyIndex.
            if (!crl && fetched == result::SIGNER_CRL_FAILED) return result::SIGNER_CRL_FAILED;
            if (!crl && fetched == kRevocationNotChecked) {
                // The chain reached no trusted root: nothing was asked of its
                // points, and the revocation is not checked.
                if (result >= 0) result = kRevocationNotChecked;
            } else if (!crl) {
                result = fetched;
            } else {
                FILETIME revokedAt{};
                result = VerifyRevocation(crl.get(), cert.get(), &revokedAt);
                if (result == result::REVOKED) {
                    FILETIME signedAt = SigningTimeOrNow(message, index);
                    // Here the order of the two times changes the code itself, where
                    // CheckCertificate only adds words to the text. Equal times leave REVOKED.
                    if (CompareFileTime(&revokedAt, &signedAt) < 0) result = result::REVOKED_BEFORE_SIGNING;
                }
            }
        }
        // Runs last and replaces any code gathered so far, so a signature that does not verify
        // hides, for example, a revocation found above.
        if (!VerifyIndex(message, index, cert.get())) {
            LogSystemError(0, "CryptMsgControl");
            result = result::ATTACHED_CHECK_FAILED;
        }
        return result;
    });
}

// Checks by certificate rather than by signer, hence the -1 as index. The text is null when no
// check had anything to say, and a null certificate returns before outText is written, so callers
// should set it beforehand.
MARSIBEL_API int32_t _VerifyAttachedSignatureEx(HCRYPTMSG message, PCCERT_CONTEXT certificate, uint32_t chainFlags,
                                                uint32_t crlFlags, char** outText) {
    CrlHolder crl;
    return GuardExport("VerifyAttachedSignatureEx", result::ATTACHED_VERIFY_FAILED, [&]() -> int32_t {
        if (!certificate) return result::NULL_POINTER;
        CallFetchDeadline fetches;
        std::string text;
        int32_t result = CheckCertificate(message, certificate, -1, chainFlags, crlFlags, text, crl.out());
        LogEvent(0, "VerifyAttachedSignatureEx", result, _ErrorDescription(result), "");
        if (outText) *outText = text.empty() ? nullptr : HeapText(text);
        return result;
    });
}

// Finds the signer by display name and then runs the same checks as _VerifyAttachedSignatureEx,
// but with that signer's index.
MARSIBEL_API int32_t _VerifyAttachedSignature(HCRYPTMSG message, const char* name, struct CertListItem /*record*/,
                                              uint32_t chainFlags, uint32_t crlFlags, char** outText) {
    StoreHolder store;
    CertHolder cert;
    CrlHolder crl;
    return GuardExport("VerifyAttachedSignature", result::ATTACHED_VERIFY_FAILED, [&]() -> int32_t {
        store.reset(CertOpenStore(CERT_STORE_PROV_MSG, DEFAULT_ENCODING, 0, 0, message));
        if (!store) return result::CERT_STORE_OPEN_FAILED;
        // The first signer whose certificate has that display name.
        int32_t found = -1;
        DWORD n = SignerCount(message);
        for (DWORD i = 0; i < n && found < 0; ++i) {
            std::vector<uint64_t> block;
            // A signer whose information or certificate cannot be read is passed over, so it does
            // not prevent a later one from matching.
            if (SignerCertInfo(message, i, block) != 1) continue;
            PCCERT_CONTEXT c = PlatformMsgGetSignerCertificate(message, i, store.get());
            if (!c) continue;
            // A null name matches no signer. The display name is read with at most 254 characters,
            // so a longer name passed in finds nobody.
            if (name && DisplayName(c, 255) == name) {
                // The holder takes over the reference, and setting `found` ends the loop; contexts
                // that do not match are freed on the spot.
                cert.reset(c);
                found = static_cast<int32_t>(i);
            } else {
                CertFreeCertificateContext(c);
            }
        }
        if (found < 0) return result::CERT_INFO_FAILED;  // no signer of that name: nothing is checked
        CallFetchDeadline fetches;
        std::string text;
        // Because the index is passed on, a revocation is compared with this signer's own signing
        // time and not with the first signer's.
        int32_t result = CheckCertificate(message, cert.get(), found, chainFlags, crlFlags, text, crl.out());
        if (outText) *outText = text.empty() ? nullptr : HeapText(text);
        return result;
    });
}
