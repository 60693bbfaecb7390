// A bundle of CA certificates that all bear one subject name and one very
// large RSA public key, made at run time: what a location that wants to make
// the chains it completes costly could publish. The key is a random odd
// modulus (no key pair is generated, which at 16384 bits takes minutes):
// checking a signature with it costs what a real key of that size costs, and
// no signature verifies under it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// A PKCS #7 certificates-only bundle (DER) of `count` CA certificates
// (basic constraints CA, keyCertSign) whose subject is that of the PEM
// certificate `namePem`, each with the same RSA public key of `bits` bits
// (at most 16384, the largest OpenSSL checks signatures with), signed by the
// PEM key `signerKey`. `first`, when given, is a DER certificate put at the
// bundle's head. Empty on failure.
std::vector<uint8_t> LargeKeyCaBundle(const std::string& namePem, const std::string& signerKey, size_t count,
                                      int bits, const std::vector<uint8_t>& first = {});

// The DER certificate `der` with its signature value replaced by random
// bytes as long as a signature of a `bits`-bit key (below any modulus of that
// size), so that checking it with such a key takes the whole work of the
// check, which fails. Empty on failure.
std::vector<uint8_t> WithLargeSignature(const std::vector<uint8_t>& der, int bits);

}  // namespace testsupport
