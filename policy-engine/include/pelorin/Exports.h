// The engine's exported interface, as the engine defines it and as the
// signature library binds it at run time: the entry points, their
// function types, and the result pair that OvikSignMessage fills.
//
// The result pair holds the length and the address of the encoded message.
// The engine allocates the buffer with malloc; every module of the process
// shares the C library's heap, so the caller releases it with free. The pair
// is written only when the call returns 1; on any other result it is left
// as the caller set it.
#pragma once

#include <cstdint>

#include "platform/wincrypt.h"

struct CRYPT_SIGN_MESSAGE_PARA;

struct OvikSignResult {
    DWORD cbEncoded;   // length of the encoded message in bytes
    BYTE* pbEncoded;   // malloc'd buffer of exactly cbEncoded bytes
};

using OvikSignMessageFn = int32_t (*)(const char* policyName, const char* policyVersion,
                                      const CRYPT_SIGN_MESSAGE_PARA* para, BOOL detached, DWORD contentCount,
                                      const BYTE* const* contents, const DWORD* contentLengths, BYTE* unused,
                                      OvikSignResult* result);
using OvikVerifyMessageFn = int32_t (*)(HCRYPTMSG message, DWORD signerIndex, PCCERT_CONTEXT certificate);
using OvikAddSignerFn = int32_t (*)(const char* policyName, const char* policyVersion, HCRYPTMSG* message,
                                    PCCERT_CONTEXT signerCertificate, PCRYPT_ATTRIBUTE signedAttributes,
                                    DWORD signedCount, PCRYPT_ATTRIBUTE unsignedAttributes, DWORD unsignedCount);
// 1 with the genTime of the signer's signature time-stamp token when the
// token verifies in full (the authority's chain included); 0 when the signer
// carries none; negative when its token does not verify.
using OvikVerifyTimeStampFn = int32_t (*)(HCRYPTMSG message, DWORD signerIndex, FILETIME* genTime);
using LPAsIgnoreValidityFn = void (*)(BOOL value);
using PAsDefaultToMostRecentFn = void (*)(BOOL value);

#define PELORIN_API extern "C" __attribute__((visibility("default")))

PELORIN_API int32_t OvikSignMessage(const char* policyName, const char* policyVersion,
                                    const CRYPT_SIGN_MESSAGE_PARA* para, BOOL detached, DWORD contentCount,
                                    const BYTE* const* contents, const DWORD* contentLengths, BYTE* unused,
                                    OvikSignResult* result);
PELORIN_API int32_t OvikAddSigner(const char* policyName, const char* policyVersion, HCRYPTMSG* message,
                                  PCCERT_CONTEXT signerCertificate, PCRYPT_ATTRIBUTE signedAttributes,
                                  DWORD signedCount, PCRYPT_ATTRIBUTE unsignedAttributes, DWORD unsignedCount);
PELORIN_API int32_t OvikVerifyMessage(HCRYPTMSG message, DWORD signerIndex, PCCERT_CONTEXT certificate);
PELORIN_API int32_t OvikVerifyTimeStamp(HCRYPTMSG message, DWORD signerIndex, FILETIME* genTime);
PELORIN_API void LPAsIgnoreValidity(BOOL value);
PELORIN_API void PAsDefaultToMostRecent(BOOL value);
