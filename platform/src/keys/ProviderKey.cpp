/*
 * Turns a provider handle into the key pair of its container, checking handle, key spec and
 * container in turn before the cached key is asked for.
 */
#include "keys/ProviderKey.h"

#include <memory>
#include <string>

#include "keys/KeyProvider.h"
#include "platform/cert.h"
#include "platform/hashprov.h"

namespace platform::keys {

DWORD ProviderKey(HCRYPTPROV prov, DWORD keySpec, Pkey& out) {
    // Cleared first, so the early error returns leave no earlier key in out.
    out.reset();
    auto p = platform::ProviderFromHandle(prov);
    if (!p) return (DWORD)NTE_BAD_UID;
    if (keySpec != AT_KEYEXCHANGE && keySpec != AT_SIGNATURE) return (DWORD)NTE_BAD_KEY;
    if (p->verifyContext || p->container.empty()) return (DWORD)NTE_BAD_KEYSET;
    if (!ContainerHasKey(p->container, p->machine))
        return ContainerExists(p->container, p->machine) ? (DWORD)NTE_NO_KEY : (DWORD)NTE_BAD_KEYSET;
    return CachedContainerKey(p->container, p->machine, (p->flags & CRYPT_SILENT) != 0, out);
}

}  // namespace platform::keys
