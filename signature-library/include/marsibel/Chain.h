// Verification of one signer of a signed message: signature, key usage,
// chain up to an ICP-Brasil root and revocation.
#pragma once

#include <stdint.h>

#include "marsibel/Export.h"
#include "platform/wincrypt.h"

// chainFlags (only the low byte is tested for these bits).
#define CHAIN_FLAG_NON_ICP_FATAL 0x2u  // a root that is not an ICP-Brasil root (-315) is a failure
#ifndef CHAIN_FLAG_SKIP
#define CHAIN_FLAG_SKIP 0x80u          // no chain check
#endif

// The checks of signer `index`: key usage, chain, revocation (crlFlags with
// the wait and attempt bits honoured) and the signature. The code of the last
// check, or -127 when the signature does not verify.
MARSIBEL_API int32_t _VerifyAttachedSignatureByIndex(HCRYPTMSG message, uint32_t chainFlags, uint32_t crlFlags,
                                                     BOOL interactive, uint32_t index);
// The same checks for the signers whose certificate is `certificate`; the
// status lines (joined by CR LF) in *outText (C heap; caller frees; null when
// none). -127 when a signature does not verify, otherwise the code of the
// last check.
MARSIBEL_API int32_t _VerifyAttachedSignatureEx(HCRYPTMSG message, PCCERT_CONTEXT certificate, uint32_t chainFlags,
                                                uint32_t crlFlags, char** outText);
// The same for the first signer whose certificate's display name is `name`.
// The record (the size of a CertListItem) is not read. -131 when no signer
// has that name.
struct CertListItem;
MARSIBEL_API int32_t _VerifyAttachedSignature(HCRYPTMSG message, const char* name, struct CertListItem record,
                                              uint32_t chainFlags, uint32_t crlFlags, char** outText);
