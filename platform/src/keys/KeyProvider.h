// The software key provider's contexts and key containers, as the layer's
// crypto functions share them. Internal to the layer.
//
// A context handle (HCRYPTPROV) is the address of a CryptProvider that lives
// in the handle table while a handle refers to it; use ProviderFromHandle to
// check a handle and to hold the context while working with it. A container
// is a folder (0700) below KeyFolder(); files that hold its keys go inside it
// with mode 0600 (WriteFileAtomic). The folder's file "container" holds the
// container's name.
#pragma once

#include <memory>
#include <string>

#include "platform/wincrypt.h"
#include "platform/wintypes.h"

namespace platform {

struct CryptProvider {
    std::string providerName;   // as asked for ("" = default)
    DWORD provType = 0;
    DWORD flags = 0;            // the acquisition flags
    bool verifyContext = false; // no container
    bool machine = false;       // CRYPT_MACHINE_KEYSET
    std::string container;      // the container's name ("" for verify contexts)
    std::string containerDir;   // its folder ("" for verify contexts)
};

std::shared_ptr<CryptProvider> ProviderFromHandle(HCRYPTPROV h);

// The folder of the user's (or the machine's) key containers.
std::string KeyFolder(bool machine);
// The folder of one container (the name is encoded into a safe file name).
std::string ContainerFolder(bool machine, const std::string& name);
// The name of the default container: the login name.
std::string DefaultContainerName();

}  // namespace platform
