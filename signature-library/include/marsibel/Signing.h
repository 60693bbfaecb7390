// Signing and co-signing.
//
// _Sign makes a first signature with the platform's message functions alone
// (SHA-1, a signing-time attribute, the signer's chain without the root and,
// when asked, the revocation list); _SignEx does it through the
// signature-policy engine. _CoSign adds a signer to an open message with the
// platform alone, _CoSignEx through the engine. Before signing, each checks
// what its flags ask for, in this order: key usage (_Sign, _SignEx), the chain
// up to an ICP-Brasil root, the signer's revocation list.
//
// Results: 1, or the negative code of the step that stopped. The encoded
// message is handed out only with the result 1, as a new block of the C
// library's heap one byte longer than the message and zero-filled, which the
// caller releases with free(); on any other result the out parameters are
// left as they were.
//
// Signing times are compact UTC texts of exactly 12 digits (YYMMDDhhmmss), or
// null / empty for the current time; anything else gives -203 and nothing is
// signed.
#pragma once

#include <stdint.h>

#include "marsibel/Chain.h"       // exports: the chainFlags bits
#include "marsibel/Export.h"
#include "marsibel/Revocation.h"  // exports: the crlFlags bits

// chainFlags bit of the signing functions (the others are in Chain.h).
#ifndef CHAIN_FLAG_ALL_CERTS
#define CHAIN_FLAG_ALL_CERTS 0x1u  // the signer's certificate and its intermediate authorities
#endif
#include "platform/wincrypt.h"

// The number of certificate slots of a chain array.
#define SIGNING_CHAIN_SLOTS 10

MARSIBEL_API int32_t _Sign(PCCERT_CONTEXT cert, const BYTE* content, int32_t contentLength, const char* signingTime,
                           BOOL detached, DWORD chainFlags, DWORD crlFlags, BOOL interactive, BYTE** outMessage,
                           int32_t* outLength);

MARSIBEL_API int32_t _SignEx(PCCERT_CONTEXT cert, const BYTE* content, int32_t contentLength, BOOL detached,
                             PCRYPT_ATTRIBUTE authAttrs, int32_t cAuthAttrs, PCRYPT_ATTRIBUTE unauthAttrs,
                             int32_t cUnauthAttrs, DWORD chainFlags, DWORD crlFlags, BOOL interactive,
                             BYTE** outMessage, int32_t* outLength);

// The checks of _SignEx alone. chain: SIGNING_CHAIN_SLOTS slots, all null on
// entry; on return slot 0 is the certificate itself (not duplicated) and the
// others hold references that the caller releases (slots 1 to 9). *outCrl
// receives a list when one was obtained (*outGotCrl then TRUE); the caller
// frees it with CertFreeCRLContext.
MARSIBEL_API int32_t _SignExVerifyChainAndRevocation(PCCERT_CONTEXT cert, DWORD chainFlags, DWORD crlFlags,
                                                     BOOL interactive, PCCERT_CONTEXT* chain, DWORD* outCount,
                                                     PCCRL_CONTEXT* outCrl, BOOL* outGotCrl);

MARSIBEL_API int32_t _CoSign(HCRYPTMSG message, PCCERT_CONTEXT cert, const char* signingTime, DWORD chainFlags,
                             DWORD crlFlags, BOOL interactive, BYTE** outMessage, int32_t* outLength);

MARSIBEL_API int32_t _CoSignEx(HCRYPTMSG message, PCCERT_CONTEXT cert, PCRYPT_ATTRIBUTE authAttrs, int32_t cAuthAttrs,
                               PCRYPT_ATTRIBUTE unauthAttrs, int32_t cUnauthAttrs, DWORD chainFlags, DWORD crlFlags,
                               BOOL interactive, BYTE** outMessage, int32_t* outLength);

#ifdef __cplusplus
// Inside the library: sets the flags word of the certificate's key-provider
// property to CERT_SET_KEY_PROV_HANDLE_PROP_ID when it is 0, so that the
// platform keeps the provider handle with the certificate (a passphrase or
// PIN is asked for once). Returns 1 when the property is (now) so, 0 when the
// certificate has no such property, a negative code when it cannot be written.
int32_t SetKeyProvFlag(PCCERT_CONTEXT cert);
#endif
