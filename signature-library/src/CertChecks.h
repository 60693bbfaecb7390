// The library's certificate checks: key usage, the chain to an ICP-Brasil
// root (known by its public key), the trust status as a result code and the
// check of one signer's signature.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "IcpRootKeys.h"
#include "marsibel/Chain.h"
#include "platform/chain.h"
#include "platform/wincrypt.h"

namespace marsibel {

// The slots of VerifyChainEx's chain array.
constexpr int kChainSlots = 10;

// Builds the certificate's chain at refTime (null: now) with the extra store
// (or none). 0: a trusted chain to an ICP-Brasil root; -315: to another
// trusted root; a ChainTrustStatusToCode code (platform/chain.h); -108 no chain (or more elements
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

// Decodes the first extension with that identifier (size query with a null
// buffer); false when there is none or decoding fails.
bool DecodeCertExtension(const char* oid, DWORD count, const CERT_EXTENSION* extensions, void* buffer,
                         DWORD* size);

// 1 the key may sign; -104 no key usage; -303 not decodable; -312
// digitalSignature clear; -401; -416.
int32_t VerifyKeyUsage(PCCERT_CONTEXT certificate);
// 1 the certificate may receive enciphered data (keyEncipherment and
// dataEncipherment, an S type); -104, -303, -312, -401, -607, -335; -416.
int32_t VerifyKeyUsageEnvelope(PCCERT_CONTEXT certificate);

// 1 when the signer at `index` (or, with index -1, every signer whose
// certificate is `certificate`, at least one) verifies with the
// certificate's key; -127 otherwise. `error` (optional) receives the
// platform's reason when the signer at a given index is refused (0 else).
int32_t VerifySignerSignature(HCRYPTMSG message, PCCERT_CONTEXT certificate, int32_t index = -1,
                              DWORD* error = nullptr);

// The status line that says why the platform's check refused signer
// `index`, from the check's error (VerifySignerSignature,
// SignedDataVerifyDetached): MD5, an algorithm not supported, RSASSA-PSS
// parameters, a signed attribute missing, repeated or with two values, a
// contentType of another type, an ESS signing-certificate that names another
// certificate. Empty when the signature itself did not verify (the code's
// text says so).
std::string SignerRefusalText(HCRYPTMSG message, DWORD index, DWORD error);

// 0 when signer `index` of the detached message verifies over the content;
// -307 it does not; -111 no provider; -402 exception. `error` (optional)
// receives the platform's reason of a refusal (0 else).
int32_t SignedDataVerifyDetached(HCRYPTMSG ignored, const BYTE* encoded, DWORD encodedLength, const BYTE* content,
                                 DWORD contentLength, DWORD index = 0, DWORD* error = nullptr);

}  // namespace marsibel
