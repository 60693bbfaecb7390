// CNG key handles of the software key provider (inside the layer).
#pragma once

#include <string>

#include "keys/KeyContainer.h"
#include "platform/wincrypt.h"

namespace platform::keys {

// Makes a new NCrypt key handle over a key (takes a reference of its own).
NCRYPT_KEY_HANDLE NewNCryptKey(EVP_PKEY* key, const std::string& container, bool machine);

// The key of a valid NCrypt key handle, as a reference of the caller's (so
// it stays usable while another thread frees the handle), or null.
Pkey NCryptKeyOf(NCRYPT_KEY_HANDLE h);

}  // namespace platform::keys
