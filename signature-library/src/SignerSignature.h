// The check of a signer's signature: by index, by certificate and detached,
// and the status line that says why the platform refused a signer; with the
// pieces the attached verification uses too (the signer count, a signer's
// issuer and serial number, the check of the signer at one index).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/wincrypt.h"

namespace marsibel::signercheck {

DWORD SignerCount(HCRYPTMSG message);

// The signer's issuer and serial number (CMSG_SIGNER_CERT_INFO_PARAM) in a
// block the caller frees. 1, -104, -130, -401.
int32_t SignerCertInfo(HCRYPTMSG message, DWORD index, std::vector<uint64_t>& block);

bool VerifyIndex(HCRYPTMSG message, DWORD index, PCCERT_CONTEXT cert);

}  // namespace marsibel::signercheck

namespace marsibel {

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
