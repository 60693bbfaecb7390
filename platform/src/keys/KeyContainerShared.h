// What the pieces of the key containers share: the names of a container's
// files, reading its key file, and wiping what held a secret. Internal to the
// key code.
#pragma once

#include <openssl/evp.h>

#include <string>
#include <vector>

#include "platform/keys.h"

struct stat;

namespace platform::keys {

inline constexpr char kNameFile[] = "container";  // the container's name, as the provider keeps it
inline constexpr char kKeyFile[] = "key.p8";       // the key pair (PKCS #8)
inline constexpr char kPendingFile[] = "pending";  // the pending mark (PLATFORM_KEY_CONTAINER_PENDING)

// "<folder>/.tmp-XXXXXX": a container being made (mkdtemp), or a file being
// written into it.
bool IsKeyTemporary(const std::string& name);

// Flushes a folder's entries to disk.
void SyncDir(const std::string& folder);

// The key file; a named pipe or another file that is not a regular file in
// its place is refused without waiting on it.
bool ReadWhole(const std::string& path, std::vector<unsigned char>& out, DWORD& err, struct stat* info);

void Wipe(std::vector<unsigned char>& v);
void Wipe(std::string& s);

// The key pair of a plain PKCS #8 PrivateKeyInfo; null (OpenSSL's errors
// cleared) when the bytes are not one.
EVP_PKEY* DecodePlain(const std::vector<unsigned char>& der);

}  // namespace platform::keys
