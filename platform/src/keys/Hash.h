// The hashes of the software key provider (CryptCreateHash...). Internal to
// the layer.
#pragma once

#include <memory>

#include "keys/KeyProvider.h"
#include "platform/wincrypt.h"

namespace platform {

// The context that a live hash was made with (signing a hash uses its key).
std::shared_ptr<CryptProvider> HashProvider(HCRYPTHASH h);

}  // namespace platform
