#include "TrustedTime.h"

#include <cstring>
#include <vector>

#include "Asn1oid.h"
#include "ChainTrust.h"
#include "SigningTimeRule.h"
#include "TextHelpers.h"
#include "marsibel/ResultCodes.h"
#include "pelorin/Exports.h"
#include "platform/cert.h"
#include "platform/message.h"
#include "platform/winbase.h"

namespace marsibel {

const char kUnprovenSigningTimeText[] =
    "O certificado era válido na data de assinatura declarada pelo signatário, mas essa data não é comprovada "
    "por um carimbo do tempo";

std::string UnverifiedTokenText(const std::string& why) {
    return "O certificado era válido na data de assinatura declarada pelo signatário, mas essa data não é "
           "comprovada: o carimbo do tempo da assinatura não pôde ser verificado (" + why + ")";
}

namespace {

constexpr const char kTimeStampTokenOid[] = "1.2.840.113549.1.9.16.2.14";

uint64_t Ticks(const FILETIME& ft) { return ((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime; }

bool Before(const FILETIME& a, const FILETIME& b) { return CompareFileTime(&a, &b) < 0; }

bool ChainFailed(int32_t code) { return code < 0 && code != result::ROOT_NOT_ICP; }

bool WithinValidity(PCCERT_CONTEXT certificate, const FILETIME& time) {
    const CERT_INFO* info = certificate->pCertInfo;
    return !Before(time, info->NotBefore) && !Before(info->NotAfter, time);
}

}  // namespace

bool ReadTimeStampToken(HCRYPTMSG message, DWORD index, std::vector<BYTE>* token) {
    DWORD size = 0;
    if (!CryptMsgGetParam(message, CMSG_SIGNER_UNAUTH_ATTR_PARAM, index, nullptr, &size) || size == 0) return false;
    std::vector<BYTE> buffer(size);
    if (!CryptMsgGetParam(message, CMSG_SIGNER_UNAUTH_ATTR_PARAM, index, buffer.data(), &size) ||
        size < sizeof(CRYPT_ATTRIBUTES))
        return false;
    const auto* attributes = reinterpret_cast<const CRYPT_ATTRIBUTES*>(buffer.data());
    for (DWORD i = 0; i < attributes->cAttr; ++i) {
        const CRYPT_ATTRIBUTE& a = attributes->rgAttr[i];
        if (!a.pszObjId || std::strcmp(a.pszObjId, kTimeStampTokenOid) != 0) continue;
        if (token) {
            token->clear();
            if (a.cValue > 0 && a.rgValue[0].pbData)
                token->assign(a.rgValue[0].pbData, a.rgValue[0].pbData + a.rgValue[0].cbData);
        }
        return true;
    }
    return false;
}

SignerTimes ReadSignerTimes(HCRYPTMSG message, DWORD index, const char* signingTime) {
    SignerTimes t;
    GetSystemTimeAsFileTime(&t.now);
    FILETIME claimed{};
    if (signingTime && IsCompactTime(signingTime) && CharTimeToFileTime(signingTime, &claimed) == 0) {
        if (icp::IsSigningTimeInFuture(Ticks(claimed), Ticks(t.now))) {
            t.claimInFuture = true;
        } else {
            t.hasClaim = true;
            t.claimed = claimed;
        }
    }
    t.carriesToken = message && ReadTimeStampToken(message, index, nullptr);
    if (!t.carriesToken) return t;
    OvikVerifyTimeStampFn verify = Asn1oid::EngineVerifyTimeStamp();
    if (!verify) {
        t.tokenRefusal = "o motor de políticas não está carregado";
        return t;
    }
    FILETIME stamped{};
    if (verify(message, index, &stamped) != 1) {
        // The engine's log says which of its checks refused it.
        t.tokenRefusal = "o carimbo foi recusado na verificação";
    } else if (icp::IsSigningTimeInFuture(Ticks(stamped), Ticks(t.now))) {
        t.tokenRefusal = "a data do carimbo é posterior ao momento da verificação";
    } else {
        t.hasToken = true;
        t.stamped = stamped;
    }
    return t;
}

TimedVerdict JudgeChain(PCCERT_CONTEXT certificate, HCERTSTORE extraStore, const SignerTimes& times,
                        bool atCurrentTime) {
    // Whether any build stopped short of an issuer its child publishes.
    bool notRetrieved = false;
    auto at = [&](const FILETIME& time) {
        FILETIME reference = time;
        bool missing = false;
        const int32_t code = VerifyChainEx(certificate, false, nullptr, nullptr, &reference, extraStore, &missing);
        notRetrieved = notRetrieved || missing;
        return code;
    };
    auto verdict = [&](int32_t code, bool unproven) { return TimedVerdict{code, unproven, notRetrieved}; };
    if (atCurrentTime) {
        const int32_t now = at(times.now);
        return verdict(now, false);
    }
    if (times.claimInFuture) return verdict(result::INVALID_SIGNING_TIME, false);
    if (!times.hasClaim) {
        const int32_t trusted = at(times.Trusted());
        return verdict(trusted, false);
    }

    // The chain at the claimed time; then every certificate of that chain
    // must be within its validity at the trusted time too (what a second
    // build at that time would check, without building again).
    PCCERT_CONTEXT elements[kChainSlots] = {};
    DWORD count = 0;
    FILETIME reference = times.claimed;
    int32_t claimed = VerifyChainEx(certificate, true, elements, &count, &reference, extraStore, &notRetrieved);
    bool heldAtTrusted = true;
    const bool listed = !ChainFailed(claimed);
    for (DWORD i = 0; listed && i <= count && i < (DWORD)kChainSlots; ++i)
        if (elements[i] && !WithinValidity(elements[i], times.Trusted())) heldAtTrusted = false;
    for (int i = 1; i < kChainSlots; ++i)
        if (elements[i]) CertFreeCertificateContext(elements[i]);
    if (claimed == result::CHAIN_FAILED) {
        // A chain longer than the array: built again without it, and once
        // more at the trusted time.
        claimed = at(times.claimed);
        if (ChainFailed(claimed)) return verdict(claimed, false);
        const int32_t trusted = at(times.Trusted());
        if (ChainFailed(trusted)) return verdict(trusted, !times.hasToken);
        const bool nonIcp = claimed == result::ROOT_NOT_ICP || trusted == result::ROOT_NOT_ICP;
        return verdict(nonIcp ? result::ROOT_NOT_ICP : claimed, false);
    }
    // Not valid at the time the signer claims: that is the verdict, whatever
    // time is proven.
    if (ChainFailed(claimed)) return verdict(claimed, false);
    if (!heldAtTrusted) return verdict(result::CHAIN_NOT_TIME_VALID, !times.hasToken);
    return verdict(claimed, false);
}

TimedVerdict JudgeRevocation(const FILETIME& revokedAt, const SignerTimes& times, bool atCurrentTime) {
    if (atCurrentTime) return {Before(revokedAt, times.now) ? result::REVOKED_BEFORE_SIGNING : 1, false};
    if (times.hasClaim && Before(revokedAt, times.claimed)) return {result::REVOKED_BEFORE_SIGNING, false};
    if (!Before(revokedAt, times.Trusted())) return {1, false};
    // Revoked before the trusted time. With a token, or without a time of
    // the signer's own, the signature is judged at that time: revoked before
    // it. Otherwise the signer claims a time before the revocation that
    // nothing proves.
    if (times.hasToken || !times.hasClaim) return {result::REVOKED_BEFORE_SIGNING, false};
    return {result::REVOKED, true};
}

}  // namespace marsibel
