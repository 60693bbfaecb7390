// The key pair behind a provider handle (inside the layer).
#pragma once

#include "keys/KeyContainer.h"
#include "platform/wincrypt.h"
#include "platform/wintypes.h"

namespace platform::keys {

// The key pair of a provider handle's container (through its PP_CONTAINER
// and PP_KEYSET_TYPE parameters); asked for once per process and container.
// 0, NTE_BAD_KEYSET (a handle without a container), NTE_NO_KEY, or the
// errors of LoadContainerKey.
DWORD ProviderKey(HCRYPTPROV prov, DWORD keySpec, Pkey& out);

}  // namespace platform::keys
