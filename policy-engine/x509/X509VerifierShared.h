// What the pieces of the certificate verifier share: the test of an
// ICP-Brasil certificate type against a set of types. Internal to the
// verifier.
#pragma once

#include <initializer_list>

#include "utils/SmallString.h"

namespace X509VerifierShared {

// Whether the type is one of `types`.
inline bool IsOneOf(const Utils::SmallString& type, std::initializer_list<const char*> types) {
    for (const char* t : types)
        if (type.View() == t) return true;
    return false;
}

}  // namespace X509VerifierShared
