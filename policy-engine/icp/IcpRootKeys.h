// The built-in trusted ICP-Brasil roots, by public key: the library accepts
// only chains that end at one of them, and the certificate manager says when
// a root a user imports is not one of them.
#pragma once

#include <cstddef>
#include <string>

namespace Icp {

// The public keys (the subject public key bits, DER RSAPublicKey, upper-case
// hexadecimal) of the trusted ICP-Brasil roots: AC Raiz 2001, v1, v2 and v5;
// a testing build adds the committed test root. Constant: nothing at run
// time adds to it.
extern const char* const kRootKeys[];
extern const size_t kRootKeyCount;

// Whether the hexadecimal public key is one of kRootKeys.
bool IsRootKey(const std::string& keyHex);

}  // namespace Icp
