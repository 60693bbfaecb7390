// What a certificate's key may be used for: signing, and receiving
// enciphered data.
#pragma once

#include <cstdint>

#include "platform/wincrypt.h"

namespace marsibel {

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

}  // namespace marsibel
