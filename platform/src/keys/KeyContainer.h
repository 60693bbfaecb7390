// Key containers of the software key provider (inside the layer).
//
// A container is one file "<name>.p8" in the key folder: empty for a
// container that holds no key pair, else a DER PKCS #8 PrivateKeyInfo, or an
// EncryptedPrivateKeyInfo when the key is protected by a passphrase. Names are
// kept in the file name with every byte outside [A-Za-z0-9_{}-] written as
// %XX, so no name can leave the folder.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/keys.h"

#include "core/OpenSsl.h"

namespace platform::keys {

using Pkey = platform::ossl::PkeyPtr;

// The key folder of the user or of the machine, created (0700) when `create`.
// Empty when it cannot be made or is not a private folder of ours.
std::string KeyFolder(bool machine, bool create);

// The container file's path (the folder need not exist).
std::string ContainerPath(const std::string& name, bool machine);

bool ContainerExists(const std::string& name, bool machine);

// Creates a container: empty when `key` is null, else holding the key,
// encrypted when `passphrase` is not empty. Fails (returns an error number)
// when it exists already (NTE_EXISTS). 0 on success.
// With `pending` it is made carrying the pending mark (see keys.h).
DWORD CreateContainer(const std::string& name, bool machine, EVP_PKEY* key, const std::string& passphrase,
                      bool pending = false);

// Removes a container: 0, or NTE_BAD_KEYSET when there is none.
DWORD DeleteContainer(const std::string& name, bool machine);

// Whether the container holds a key pair (false for an empty or missing one).
bool ContainerHasKey(const std::string& name, bool machine);

// Opens the container's key pair, asking for the passphrase through the
// registered callback when it is protected. 0 with the key, or an error
// number: NTE_BAD_KEYSET (no container), NTE_NO_KEY (empty container),
// NTE_BAD_DATA (damaged file), NTE_SILENT_CONTEXT (protected and no callback
// or `silent`), ERROR_CANCELLED, ERROR_INVALID_PASSWORD.
DWORD LoadContainerKey(const std::string& name, bool machine, bool silent, Pkey& out);

// The default container name of the user (used when a caller names none).
std::string DefaultContainerName();

// The key of a container, opened once per process and then kept: the handle
// that a certificate keeps (CRYPT_ACQUIRE_CACHE_FLAG) asks for a passphrase
// only the first time. Returns a new reference (EVP_PKEY_up_ref) in `out`.
DWORD CachedContainerKey(const std::string& name, bool machine, bool silent, Pkey& out);

// Whether the key pair belongs to the public key of a certificate
// (SubjectPublicKeyInfo DER).
bool KeyMatchesSpki(EVP_PKEY* key, const unsigned char* spki, size_t spkiLen);

// Signs a digest with PKCS #1 v1.5 (RSA; DigestInfo of `mdName` unless it is
// null) or ECDSA/DSA (DER signature). Big-endian result. 0 or an error number.
DWORD SignDigest(EVP_PKEY* key, const char* mdName, const unsigned char* digest, size_t digestLen,
                 std::vector<unsigned char>& signature);

// The size of a signature that SignDigest makes with this key (exact for RSA,
// an upper bound for ECDSA/DSA).
size_t SignatureSize(EVP_PKEY* key);

}  // namespace platform::keys
