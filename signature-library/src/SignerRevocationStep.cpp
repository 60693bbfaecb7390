// The revocation step of one signer: the signer's own list (which fills the
// record's list fields), then the list of each authority above it up to the
// trust anchor.
#include "SignerRevocationStep.h"

#include <cstdlib>
#include <string>

#include "CertTexts.h"
#include "CertificateCrl.h"
#include "CrlChecks.h"
#include "CrlDownload.h"
#include "HolderFields.h"
#include "Holders.h"
#include "LibraryWindows.h"
#include "ListBuildFetches.h"
#include "LogDispatch.h"
#include "RevocationChain.h"
#include "SignerListBuild.h"
#include "TextHelpers.h"
#include "TrustedTime.h"
#include "marsibel/ErrorTexts.h"
#include "marsibel/Lists.h"
#include "marsibel/ResultCodes.h"
#include "marsibel/Revocation.h"
#include "platform/crlfetch.h"
#include "platform/wintypes.h"

using namespace marsibel;

namespace marsibel::signerlist {

namespace {

bool TolerableFetchFailure(int32_t code) {
    return code == result::NO_CRL_IN_MESSAGE || code == result::CRL_URL_FAILED || IsCrlFetchFailure(code);
}

// The signer's own list, against the certificate's issuer in the chain (the
// certificate itself for a trusted self-signed root).
int32_t CheckOwnList(const BuildContext& b, PCCERT_CONTEXT cert, PCCERT_CONTEXT issuer, SignerInfoItem& r,
                     const SignerTimes& times, StatusText& status, bool* unproven) {
    const bool hasSigningTime = times.hasClaim;
    const bool attached = b.kind == Kind::Attached;
    const uint32_t flags = b.crlFlags;
    int32_t result = 0;
    const FILETIME now = times.now;
    // A revocation is judged against the current time with the flag,
    // otherwise at the claimed signing time and at the trusted time.
    const bool atCurrentTime = (flags & CRL_FLAG_AT_CURRENT_TIME) != 0;
    // A list that is not current proves no "not revoked": the revocation
    // is unknown, kept as the verdict with CRL_FLAG_FATAL.
    const int32_t unknown = (flags & CRL_FLAG_FATAL) ? result::CRL_TIME_INVALID : 0;
    ListBuildFetches& build = *b.fetches;

    CrlHolder list;
    char* url = nullptr;
    CRL_FETCH_RESULT refusal = CRL_FETCH_OK;
    int32_t fetch = GetCRLInBuild(build, cert, issuer, list.out(), attached ? &url : nullptr, &refusal);
    if (attached && url && *url) TakeText(r.aszCrlUrl, url);
    else free(url);
    if (fetch >= 0 && list.get()) {
        char* text = nullptr;
        auto fmt = attached ? FileTimeToUTCCharTime : FileTimeToText;
        if (fmt(list.get()->pCrlInfo->ThisUpdate, &text) == 0) TakeText(r.aszCrlThisUpdate, text);
        text = nullptr;
        if (fmt(list.get()->pCrlInfo->NextUpdate, &text) == 0) TakeText(r.aszCrlNextUpdate, text);
        if (attached && (flags & CRL_FLAG_EMBED)) UpdateCrl(b.message, list.get());
    }
    if (fetch < 0 || !list.get()) {
        if (fetch >= 0) fetch = result::NO_CRL;
        result = fetch;
        if (TolerableFetchFailure(fetch) && !(flags & CRL_FLAG_FATAL)) result = 0;
        // A list that was had but refused is said, whether or not the
        // refusal is the verdict; the verdict's own text follows it (here,
        // or at the end of the attached list's text) when that says more.
        const std::string refused = RefusedListText(refusal);
        if (!refused.empty() && (result == 0 || refused != _ErrorDescription(result))) status.Add(refused);
        if (!attached && result < 0) status.Add(_ErrorDescription(result));
    } else {
        FILETIME revokedAt{};
        result = VerifyRevocation(list.get(), cert, &revokedAt);
        const int currency = ListCurrency(list.get(), now);
        if (result == result::REVOKED) {
            char* text = nullptr;
            if (FileTimeToText(revokedAt, &text) == 0) TakeText(r.aszRevocationDate, text);
            const TimedVerdict judged = JudgeRevocation(revokedAt, times, atCurrentTime);
            result = judged.code;
            *unproven = judged.unproven;
        }
        // What passes (not listed, or revoked after the time the signature is
        // judged at) is proven only by a current list.
        if (result == 1 && currency != 0) {
            status.Add(CurrencyText(currency, list.get()));
            result = unknown;
        }
        const bool effective = attached ? (flags & CRL_FLAG_CHECK_EFFECTIVE_DATE) && (flags & CRL_FLAG_AT_CURRENT_TIME)
                                        : (flags & CRL_FLAG_CHECK_EFFECTIVE_DATE) && !(flags & CRL_FLAG_AT_CURRENT_TIME);
        if (effective && result >= 0 && hasSigningTime &&
            CompareTime(r.aszSigningTime, list.get()->pCrlInfo->ThisUpdate) < 0)
            result = result::CRL_NOT_IDEAL_DATE;
        if (attached && (flags & CRL_FLAG_CHECK_ISSUER)) {
            int32_t issuerCheck = CheckCrlIssuer(b.message, &cert, 1, list.get(), 0, nullptr);
            if (issuerCheck < 0) result = issuerCheck;
        }
        if (!attached && result < 0 && result != result::CRL_NOT_IDEAL_DATE && result != result::CRL_TIME_INVALID)
            status.Add(_ErrorDescription(result));
    }
    return result;
}

// The line of an authority whose issuer's list could not be had, or was had
// and refused.
std::string UnavailableAuthorityListText(PCCERT_CONTEXT authority, PCCERT_CONTEXT issuer, const IssuerListCheck& c) {
    return "Revogação do certificado da autoridade certificadora " + DisplayName(authority) +
           " não verificada: a LCR emitida por " + DisplayName(issuer) + " " + c.Unavailable();
}

// The authorities below the anchor, each against its issuer's list. A
// revoked authority revokes the signer; a list that is not current makes
// the revocation unknown. A list that cannot be had is said in the text and,
// with CRL_FLAG_FATAL, fails the signer as its own list would (its fetch
// code), unless a failure came first. `result` is the own list's verdict.
int32_t CheckAuthorityLists(const BuildContext& b, const RevocationChain& chain, const SignerTimes& times,
                            int32_t result, StatusText& status, bool* unproven) {
    const bool attached = b.kind == Kind::Attached;
    const uint32_t flags = b.crlFlags;
    const bool atCurrentTime = (flags & CRL_FLAG_AT_CURRENT_TIME) != 0;
    const int32_t unknown = (flags & CRL_FLAG_FATAL) ? result::CRL_TIME_INVALID : 0;
    const DWORD length = chain.Length();
    for (DWORD i = 1; i + 1 < length && result != result::REVOKED_BEFORE_SIGNING; ++i) {
        PCCERT_CONTEXT authority = chain.At(i);
        IssuerListCheck c;
        CheckAgainstIssuerList(*b.fetches, authority, chain.At(i + 1), times.now, c);
        if (!c.Had()) {
            status.Add(UnavailableAuthorityListText(authority, chain.At(i + 1), c));
            if ((flags & CRL_FLAG_FATAL) && result >= 0) {
                result = c.fetch;
                if (!attached) status.Add(_ErrorDescription(result));
            }
            continue;
        }
        const TimedVerdict judged = c.verdict == result::REVOKED ? JudgeRevocation(c.revokedAt, times, atCurrentTime)
                                                                 : TimedVerdict{c.verdict, false};
        if (c.verdict == result::REVOKED && judged.code < 0) {
            status.Add("Certificado da autoridade certificadora " + DisplayName(authority) + " revogado em " +
                       DateText(c.revokedAt));
            result = judged.code;
            *unproven = judged.unproven;
            if (!attached) status.Add(_ErrorDescription(result));
        } else if (judged.code == 1 && c.currency != 0) {
            // Not listed, or revoked after the time judged at: proven only
            // by a current list.
            status.Add(CurrencyText(c.currency, c.list.get()));
            if (result >= 0) result = unknown;
        }
    }
    return result;
}

}  // namespace

// The revocation step of one signer (BuildSignerInfoVerifyCrl in the
// attached list; written into the detached builder with its differences).
// Every certificate of the chain below its trust anchor is checked against
// its issuer's list; the signer's own list fills the record's list fields.
// `times` are the signer's (TrustedTime.h); `unproven` is set when the
// verdict fails only because the claimed signing time is not proven.
int32_t VerifyCrlStep(const BuildContext& b, PCCERT_CONTEXT cert, SignerInfoItem& r, const SignerTimes& times,
                      StatusText& status, bool* unproven) {
    const bool attached = b.kind == Kind::Attached;
    const uint32_t flags = b.crlFlags;
    int32_t result = 0;
    if (flags & CRL_FLAG_SKIP) {
        if (attached) LogEvent(3, "BuildSignerInfoVerifyCrl", 0, _ErrorDescription(0));
        return 0;
    }
    VerifyProgressAddLine("Verificando LCR...");
    RevocationChain chain;
    BuildRevocationChain(cert, b.messageStore, chain);
    if (!chain.trusted) {
        // The distribution points of a chain that reached no trusted root
        // are the file author's choice: nothing is requested from them.
        status.Add("Revogação não verificada: a cadeia do certificado não é confiável");
        MemoDone("Verificando LCR...");
        if (attached) LogEvent(3, "BuildSignerInfoVerifyCrl", 0, _ErrorDescription(0));
        return 0;
    }
    const DWORD length = chain.Length();
    PCCERT_CONTEXT issuer = length > 1 ? chain.At(1) : cert;  // a chain of one is a trusted self-signed root
    result = CheckOwnList(b, cert, issuer, r, times, status, unproven);
    result = CheckAuthorityLists(b, chain, times, result, status, unproven);
    MemoDone("Verificando LCR...");
    if (attached) LogEvent(3, "BuildSignerInfoVerifyCrl", result, _ErrorDescription(result));
    return result;
}

}  // namespace marsibel::signerlist
