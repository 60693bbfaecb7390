// What the commands of the certificate manager share: the exit codes, the
// terminal and password files, the user's stores and their names, and the
// key containers that certificates name.
#pragma once

#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "platform/certstore.h"

namespace certtool {

enum Exit {
    kOk = 0,
    kBadFile = 1,
    kUsage = 2,
    kBadPassword = 3,
    kStoreFailed = 4,
    kNotFound = 5,
    kExists = 6,
    kNotConfirmed = 7,
};

using Bytes = std::vector<unsigned char>;

// How the imported key is protected: asked at a terminal (the default),
// always with a passphrase, or never.
enum class Protection { Ask, Protect, NoProtect };

// The commands (Import.cpp, ImportRoot.cpp, List.cpp, Remove.cpp).
int Import(const std::string& file, const std::string& passwordFile, Protection protection,
           const std::string& keyPasswordFile);
int ImportRoot(const std::string& file);
int List(const std::string& storeName);
int Remove(const std::string& storeName, const std::string& thumb, bool yes);

// A usage error: what was wrong, then where to read how it is used
// (Options.cpp).
int UsageError(const std::string& what);

// The terminal and files (Terminal.cpp).
bool IsTerminal();
bool ReadFileBytes(const std::string& path, Bytes& out);
void Wipe(std::string& s);
// The first line of a file, without its line end.
bool ReadPasswordFile(const std::string& path, std::string& out);
// Asks on the terminal without echo.
bool AskTerminal(const char* prompt, std::string& out);
// A yes/no question on the terminal; yes only for "s" or "sim".
bool Confirm(const std::string& question);

// A passphrase or a key's bytes, wiped when it goes.
struct SecretText {
    std::string text;
    SecretText() = default;
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText() { Wipe(text); }
};
struct SecretBytes {
    Bytes bytes;
    SecretBytes() = default;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes() { Wipe(); }
    void Wipe() {
        if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    }
};

// The user's stores and their certificates (Stores.cpp).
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
