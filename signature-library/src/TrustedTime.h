// The time a signer's chain and revocation are judged at: the one rule of the
// signer lists (and so of the receipt and of the signer application, which
// read those lists).
//
// A signing-time attribute is the signer's own claim: it is shown, and a
// certificate that did not hold at it fails, but it never makes a signer
// valid. The trusted time is the genTime of a signature time-stamp token that
// the engine verified in full (without the engine no token is trusted), else
// the moment of verification; when revocation is checked, the authority that
// signed the token must not have been revoked before its genTime (the signer
// list checks its chain, SignerListBuild.h). A certificate that held at the
// claimed time but no longer holds at the trusted time is a failure, and the
// status text says that the claimed time is not proven: for a signer without
// a token kUnprovenSigningTimeText, for one whose token gave no trusted time
// UnverifiedTokenText with the reason.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/wincrypt.h"

namespace marsibel {

// The status-text line of a signer whose certificate held at the signing
// time it claims but not at the trusted time.
extern const char kUnprovenSigningTimeText[];
// The same line for a signer that carries a time-stamp token which gave no
// trusted time, `why` saying what kept it from being verified.
std::string UnverifiedTokenText(const std::string& why);

struct SignerTimes {
    FILETIME now{};
    // A readable signing time that does not lie ahead of now (beyond the
    // clock skew of icp::IsSigningTimeInFuture).
    bool hasClaim = false;
    FILETIME claimed{};
    // A signing time ahead of now: it is no time to judge at.
    bool claimInFuture = false;
    // The signer carries a signature time-stamp token, verified or not.
    bool carriesToken = false;
    // The genTime of a time-stamp token that the engine verified.
    bool hasToken = false;
    FILETIME stamped{};
    // Why the token the signer carries gives no trusted time (empty while
    // it gives one, or when there is no token).
    std::string tokenRefusal;

    const FILETIME& Trusted() const { return hasToken ? stamped : now; }
    // The token's time is not trusted, for the reason given: the signer is
    // judged as one without a token.
    void RefuseToken(const std::string& why) {
        hasToken = false;
        stamped = FILETIME{};
        tokenRefusal = why;
    }
};

// The times of signer `index`: `signingTime` is its YYMMDDhhmmss text (null
// or not a time: none); its token, when it carries one, is checked by the
// engine's OvikVerifyTimeStamp over `message` (null: no token is asked
// about). A genTime ahead of now is never trusted.
SignerTimes ReadSignerTimes(HCRYPTMSG message, DWORD index, const char* signingTime);

// The encoded signature time-stamp token (a ContentInfo) among the unsigned
// attributes of signer `index`, or false when it carries none.
bool ReadTimeStampToken(HCRYPTMSG message, DWORD index, std::vector<BYTE>* token);

// A verdict and whether it fails only because the claimed signing time is
// not proven.
struct TimedVerdict {
    int32_t code = 0;
    bool unproven = false;
    // The chain stopped short because its missing issuer could not be had
    // from the location its child publishes (VerifyChainEx's notRetrieved).
    bool notRetrieved = false;
};

// The chain verdict (VerifyChainEx with `extraStore`): with `atCurrentTime`
// at now alone; a signing time ahead of now gives -204; otherwise the chain
// must hold at the claimed signing time (when there is one) and at the
// trusted time; the first failure is the verdict, and a failure at the trusted
// time alone, without a token, is `unproven`. -315 when a holding chain ends
// at a root outside ICP-Brasil.
TimedVerdict JudgeChain(PCCERT_CONTEXT certificate, HCERTSTORE extraStore, const SignerTimes& times,
                        bool atCurrentTime);

// The verdict of a certificate that a revocation list names as revoked at
// `revokedAt`: with `atCurrentTime` -301 when that lies before now, else 1.
// Otherwise -301 when it lies before the claimed signing time or (with a
// token, or without a claimed time) before the trusted time; revoked after
// the claimed time but before now, with no token to prove the claim: -302,
// `unproven`; 1 when it lies after the trusted time.
TimedVerdict JudgeRevocation(const FILETIME& revokedAt, const SignerTimes& times, bool atCurrentTime);

}  // namespace marsibel
