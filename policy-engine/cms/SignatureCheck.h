// The public-key check of a signature with the key of a certificate, kept
// apart from the platform headers (whose structure names OpenSSL's x509
// header also uses).
#pragma once

#include <cstddef>
#include <cstdint>

namespace CmsSignatureCheck {

// True when `signature` verifies with the key of the DER certificate: over
// `data` hashed with the digest `digestName` ("SHA256"...), or, when
// `prehashed`, over `data` taken as that digest's value. `keyFound` tells
// whether the certificate gave a public key.
bool Verify(const uint8_t* certificate, size_t certificateLength, const char* digestName, const uint8_t* data,
            size_t dataLength, bool prehashed, const uint8_t* signature, size_t signatureLength, bool* keyFound);

}  // namespace CmsSignatureCheck
