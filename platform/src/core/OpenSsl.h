// The owners of OpenSSL objects (platform/openssl.h, public for the programs
// above the layer too), and parses of DER that take the whole
// input and leave OpenSSL's error queue clear when they fail (so a failure
// here never shows up later as another call's error).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/openssl.h"

namespace platform::ossl {

// A certificate, a CRL or a SubjectPublicKeyInfo read from exactly the given
// bytes (trailing bytes are refused); null on failure, with OpenSSL's error
// queue cleared.
X509Ptr ParseX509(const uint8_t* p, size_t n);
X509CrlPtr ParseX509Crl(const uint8_t* p, size_t n);
PkeyPtr ParsePublicKey(const uint8_t* p, size_t n);

}  // namespace platform::ossl
