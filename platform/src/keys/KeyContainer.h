// Key containers of the software key provider (inside the layer).
//
// A container is a folder (0700) below the key folder, named from the
// container's name (ContainerFolder, KeyProvider.h), made whole in a private
// temporary folder and renamed into place. Its files (0600): "container",
// the container's name; "key.p8" when it holds a key pair, a DER PKCS #8
// PrivateKeyInfo, or an EncryptedPrivateKeyInfo when the key is protected by
// a passphrase; "pending" while it carries the pending mark.
#pragma once


#include <cstddef>
#include <string>
#include <vector>

#include "platform/openssl.h"
#include "platform/wintypes.h"

struct stat;

namespace platform::keys {

using Pkey = platform::ossl::PkeyPtr;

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

// The key pair of a plain PKCS #8 PrivateKeyInfo; null (OpenSSL's errors
// cleared) when the bytes are not one.
EVP_PKEY* DecodePlain(const std::vector<unsigned char>& der);

// Clears what held a secret.
void Wipe(std::vector<unsigned char>& v);
void Wipe(std::string& s);

// The key folder of the user or of the machine, created (0700) when `create`.
// Empty when it cannot be made or is not a private folder of ours.
std::string KeyFolder(bool machine, bool create);

// The path of the container's key file (the folder need not exist).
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
