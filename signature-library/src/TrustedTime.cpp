#include "TrustedTime.h"

#include <cstring>
#include <vector>

#include "Asn1oid.h"
#include "CertChecks.h"
#include "ResultCodes.h"
#include "SigningTimeRule.h"
#include "TextHelpers.h"
#include "platform/message.h"
#include "platform/winbase.h"

namespace marsibel {

const char kUnprovenSigningTimeText[] =
    "O certificado era válido na data de assinatura declarada pelo signatário, mas essa data não é comprovada "
    "por um carimbo do tempo";

namespace {

constexpr const char kTimeStampTokenOid[] = "1.2.840.113549.1.9.16.2.14";

uint64_t Ticks(const FILETIME& ft) { return ((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime; }

// Whether the signer's unsigned attributes hold a signature time-stamp
// token: only then is the engine asked (it reads the whole message).
bool CarriesTimeStampToken(HCRYPTMSG message, DWORD index) {
    DWORD size = 0;
    if (!CryptMsgGetParam(message, CMSG_SIGNER_UNAUTH_ATTR_PARAM, index, nullptr, &size) || size == 0) return false;
    std::vector<BYTE> buffer(size);
    if (!CryptMsgGetParam(message, CMSG_SIGNER_UNAUTH_ATTR_PARAM, index, buffer.data(), &size) ||
        size < sizeof(CRYPT_ATTRIBUTES))
        return false;
    const auto* attributes = reinterpret_cast<const CRYPT_ATTRIBUTES*>(buffer.data());
    for (DWORD i = 0; i < attributes->cAttr; ++i) {
        const char* oid = attributes->rgAttr[i].pszObjId;
        if (oid && std::strcmp(oid, kTimeStampTokenOid) == 0) return true;
    }
    return false;
}

bool Before(const FILETIME& a, const FILETIME& b) { return CompareFileTime(&a, &b) < 0; }

bool ChainFailed(int32_t code) { return code < 0 && code != -315; }

}  // namespace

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
    OvikVerifyTimeStampFn verify = Asn1oid::EngineVerifyTimeStamp();
    if (verify && message && CarriesTimeStampToken(message, index)) {
        FILETIME stamped{};
        if (verify(message, index, &stamped) == 1 && !icp::IsSigningTimeInFuture(Ticks(stamped), Ticks(t.now))) {
            t.hasToken = true;
            t.stamped = stamped;
        }
    }
    return t;
}

TimedVerdict JudgeChain(PCCERT_CONTEXT certificate, HCERTSTORE extraStore, const SignerTimes& times,
                        bool atCurrentTime) {
    auto at = [&](const FILETIME& time) {
        FILETIME reference = time;
        return VerifyChainEx(certificate, false, nullptr, nullptr, &reference, extraStore);
    };
    if (atCurrentTime) return {at(times.now), false};
    if (times.claimInFuture) return {result::INVALID_SIGNING_TIME, false};
    int32_t claimed = 0;
    if (times.hasClaim) {
        claimed = at(times.claimed);
        // Not valid at the time the signer claims: that is the verdict, as
        // whatever time is proven.
        if (ChainFailed(claimed)) return {claimed, false};
    }
    const int32_t trusted = at(times.Trusted());
    if (ChainFailed(trusted)) return {trusted, times.hasClaim && !times.hasToken};
    if (!times.hasClaim) return {trusted, false};
    return {claimed == -315 || trusted == -315 ? -315 : claimed, false};
}

TimedVerdict JudgeRevocation(const FILETIME& revokedAt, const SignerTimes& times, bool atCurrentTime) {
    if (atCurrentTime) return {Before(revokedAt, times.now) ? -301 : 1, false};
    if (times.hasClaim && Before(revokedAt, times.claimed)) return {-301, false};
    if (!Before(revokedAt, times.Trusted())) return {1, false};
    // Revoked before the trusted time. With a token, or without a time of
    // the signer's own, the signature is judged at that time: revoked before
    // it. Otherwise the signer claims a time before the revocation that
    // nothing proves.
    if (times.hasToken || !times.hasClaim) return {-301, false};
    return {result::REVOKED, true};
}

}  // namespace marsibel
