// The certificate manager's view of the user's stores: store names, a
// certificate's thumbprint, names and key container, the stores' locks, and
// the recovery of imports killed in the middle.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <string>

#include "Terminal.h"
#include "platform/store.h"
#include "platform/wincrypt.h"

namespace certtool {

// The store names of the manager (case-insensitive), in their upper-case form.
bool KnownStore(const std::string& name, std::string& upper);
std::string Hex(const unsigned char* p, size_t n);
// An error number with the platform's text for it: "0x0000010B: O nome ...".
std::string ErrorText(DWORD error);
std::string Thumbprint(PCCERT_CONTEXT c);
std::string Name(PCCERT_CONTEXT c, DWORD flags);
std::string DateText(const FILETIME& ft);
HCERTSTORE OpenStore(const std::string& name, bool mustExist);
bool IsSelfSigned(X509* x);
Bytes Der(X509* x);
// Whether a certificate with these DER bytes is in the user's store.
bool InStore(const char* storeName, const Bytes& der);
// The key container that a certificate's key-provider property names ("" for
// none; a name outside ASCII keeps '?' in its place).
std::string ContainerOf(PCCERT_CONTEXT c);
// Finishes or takes back what imports killed in the middle left (see
// Stores.cpp); called with "MY"'s writers' lock held.
void RecoverPendingKeys(HCERTSTORE my);

// Holds the writers' lock of one of the user's stores while it lives, or
// with `reading` the readers' lock (which keeps writers out, and is not taken
// for a store that is not there).
struct StoreLock {
    std::string name;
    bool held = false;
    explicit StoreLock(const std::string& store, bool reading = false)
        : name(store),
          held(PlatformLockSystemStore(CERT_SYSTEM_STORE_CURRENT_USER | (reading ? CERT_STORE_READONLY_FLAG : 0),
                                       store.c_str()) != FALSE) {}
    ~StoreLock() {
        if (held) PlatformUnlockSystemStore(CERT_SYSTEM_STORE_CURRENT_USER, name.c_str());
    }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;
};

}  // namespace certtool
