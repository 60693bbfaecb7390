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
// whether the certificate gave a public key. With `signatureOid` RSASSA-PSS
// the signature is checked with the padding that `params` (the encoded
// RSASSA-PSS-params) describe, whose digest must be `digestName`; any other
// algorithm is the key's own scheme (PKCS #1 v1.5 for an RSA key).
bool Verify(const uint8_t* certificate, size_t certificateLength, const char* digestName, const uint8_t* data,
            size_t dataLength, bool prehashed, const uint8_t* signature, size_t signatureLength, bool* keyFound,
            const char* signatureOid = nullptr, const uint8_t* params = nullptr, size_t paramsLength = 0);

// RSASSA-PSS (RFC 4056).
inline constexpr const char kRsaPssOid[] = "1.2.840.113549.1.1.10";
// MD5, as a digest and with RSA: never a valid signature.
inline constexpr const char kMd5Oid[] = "1.2.840.113549.2.5";
inline constexpr const char kMd5WithRsaOid[] = "1.2.840.113549.1.1.4";

}  // namespace CmsSignatureCheck
