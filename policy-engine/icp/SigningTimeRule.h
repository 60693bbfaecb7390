// When a signer's claimed signing time may be trusted: the one rule of the
// engine and of the signature library. A signing time is the signer's own
// claim; one later than the moment of verification (beyond a few minutes of
// clock skew between the signer's machine and ours) cannot be true, and a
// chain judged at it would be judged at a time the signer chose. The same
// rule refuses a time-stamp token's genTime that lies ahead of now.
#pragma once

#include <cstdint>

namespace icp {

// Five minutes in FILETIME units (100 ns).
constexpr uint64_t kSigningTimeSkew = 5ull * 60 * 10000000ull;

// True when the signing time lies beyond now and the allowed skew (both in
// FILETIME units).
constexpr bool IsSigningTimeInFuture(uint64_t signingTime, uint64_t now) {
    return signingTime > now && signingTime - now > kSigningTimeSkew;
}

}  // namespace icp
