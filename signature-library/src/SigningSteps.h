// The checks that come before a signature, shared by the signing functions
// and by signing and enveloping: key usage, the chain, the revocation list's
// fetch (with the tolerated fetch failures of the revocation unit) and the
// revocation check; and the hand-out of a result block.
#pragma once

#include <cstdint>

#include "marsibel/Signing.h"
#include "platform/wincrypt.h"

namespace marsibel::signing {

// A message box of the library (information icon), only when interactive.
void Box(BOOL interactive, const char* text, const char* caption);

// The chain array of a call: slot 0 borrowed, slots 1 to 9 owned.
struct Chain {
    PCCERT_CONTEXT slot[SIGNING_CHAIN_SLOTS] = {};
    DWORD count = 0;
    ~Chain() { Release(); }
    void Release();
};

// A revocation list of a call, freed with it.
struct Crl {
    PCCRL_CONTEXT ctx = nullptr;
    ~Crl() { Reset(); }
    void Reset();
};

// Key usage: VerifyKeyUsage; a negative result shows "Key usage inválido do
// certificado selecionado" when interactive.
int32_t KeyUsageStep(PCCERT_CONTEXT cert, BOOL interactive);

// Chain: unless CHAIN_FLAG_SKIP, VerifyChainEx at the current time into the
// chain array. 0 or more, or a tolerated -315 (without
// CHAIN_FLAG_NON_ICP_FATAL), goes on with the result kept in `result`; the
// count is the whole chain without the root with CHAIN_FLAG_ALL_CERTS, else
// 1; with CHAIN_FLAG_SKIP it is 0. False: stop with `result`.
bool ChainStep(PCCERT_CONTEXT cert, DWORD chainFlags, Chain& chain, int32_t& result);

// A list that could not be had (-110, -819, -820 and the other download
// failures of the revocation unit), tolerated unless CRL_FLAG_FATAL is set.
bool IsToleratedFetchCode(int32_t r);

// Fetch: unless CRL_FLAG_SKIP, FetchCrlWithRetries under `logName`. A list
// obtained goes into `crl`; a tolerated failure goes on without one. False:
// stop with `result`.
bool FetchStep(PCCERT_CONTEXT cert, DWORD crlFlags, const char* logName, Crl& crl, int32_t& result, char** url);

// Revocation with a list: VerifyRevocation; -302 shows "Certificado
// revogado.\n" and the date when interactive. False: stop with `result`.
bool RevocationStep(PCCERT_CONTEXT cert, const Crl& crl, BOOL interactive, int32_t& result);

// Hands data out as a new zeroed block one byte longer: 1, or -401.
int32_t HandOut(const BYTE* data, DWORD size, BYTE** out, int32_t* outLength);

}  // namespace marsibel::signing
