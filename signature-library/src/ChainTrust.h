// A certificate's chain as the library judges it: built at a given time,
// trusted only up to an ICP-Brasil root (known by its public key), its trust
// status as a result code.
#pragma once

#include <cstdint>

#include "platform/wincrypt.h"

namespace marsibel {

// The slots of VerifyChainEx's chain array.
constexpr int kChainSlots = 10;

// Builds the certificate's chain at refTime (null: now) with the extra store
// (or none). 0: a trusted chain to an ICP-Brasil root; -315: to another
// trusted root; a ChainTrustStatusToResult code (platform/chain.h); -108 no chain (or more elements
// than the array's 10 slots when an array is given); -405 exception. With
// wantChain and an array: slot 0 = certificate (not duplicated), slots 1..
// duplicated issuers up to the root, *outCount = elements without the root.
// `issuerNotRetrieved`, when given, tells whether the chain stopped short
// (-310) at a certificate whose published issuer location gave nothing
// usable (kIssuerNotRetrievedText then goes beside the code's text).
int32_t VerifyChainEx(PCCERT_CONTEXT certificate, bool wantChain, PCCERT_CONTEXT* chainArray, DWORD* outCount,
                      const FILETIME* refTime, HCERTSTORE additionalStore, bool* issuerNotRetrieved = nullptr);

// The status text beside -310 when the missing issuer could not be had from
// the location its child publishes.
inline constexpr const char* kIssuerNotRetrievedText =
    "Não foi possível obter o certificado do emissor no endereço publicado no certificado";

}  // namespace marsibel
