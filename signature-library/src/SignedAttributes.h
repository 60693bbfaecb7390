// A signer's signed attributes as the library reads them: its signing time as
// compact text and whether it has an attribute of a type.
#pragma once

#include <cstdint>

#include "platform/wincrypt.h"

// 1 with the signer's signing time as compact text (length 12); 0 when the
// signer has none; -204 a signing-time attribute without a value or whose
// value is not a 13-character UTCTime; -104, -103, -401; -407.
int32_t GetSigningTime(HCRYPTMSG hMsg, DWORD index, char** outText, DWORD* outLen);
// Whether the signer at `index` has a signed attribute of type `oid`.
bool HasSignedAttribute(HCRYPTMSG hMsg, DWORD index, const char* oid);
