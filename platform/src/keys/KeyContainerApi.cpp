// The exported functions that make, remove, commit and list key containers
// (keys.h).
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/Paths.h"
#include "keys/KeyContainer.h"
#include "keys/KeyProvider.h"
#include "platform/hashprov.h"
#include "platform/keys.h"
#include "platform/strings.h"
#include "platform/wintypes.h"

using namespace platform::keys;

// The bytes are decoded before anything is made, so input that is not one complete, unencrypted
// PKCS #8 key ends in NTE_BAD_DATA with no container created. An EncryptedPrivateKeyInfo is
// refused the same way; protection comes from `passphrase`.
PLATFORM_API BOOL PlatformCreateKeyContainer(LPCSTR container, DWORD dwFlags, const BYTE* pbPkcs8, DWORD cbPkcs8,
                                             LPCSTR passphrase) {
    if (!container || !*container || !pbPkcs8 || !cbPkcs8 ||
        (dwFlags & ~(DWORD)(CRYPT_MACHINE_KEYSET | PLATFORM_KEY_CONTAINER_PENDING))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // DecodePlain takes a vector, so the key is copied; the copy is wiped before the result is
    // tested, which covers success and failure alike. The caller's own buffer is left as it was.
    std::vector<unsigned char> der(pbPkcs8, pbPkcs8 + cbPkcs8);
    EVP_PKEY* k = DecodePlain(der);
    OPENSSL_cleanse(der.data(), der.size());
    if (!k) {
        ERR_clear_error();
        SetLastError((DWORD)NTE_BAD_DATA);
        return FALSE;
    }
    // From here the key is freed on either return; CreateContainer is only lent the pointer.
    Pkey key(k);
    // A null passphrase becomes an empty string, so null and "" both store the key unencrypted.
    DWORD err = CreateContainer(container, (dwFlags & CRYPT_MACHINE_KEYSET) != 0, key.get(),
                                passphrase ? std::string(passphrase) : std::string(),
                                (dwFlags & PLATFORM_KEY_CONTAINER_PENDING) != 0);
    if (err) {
        SetLastError(err);
        return FALSE;
    }
    return TRUE;
}

PLATFORM_API BOOL PlatformDeleteKeyContainer(LPCSTR container, DWORD dwFlags) {
    if (!container || !*container) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD err = DeleteContainer(container, (dwFlags & CRYPT_MACHINE_KEYSET) != 0);
    if (err) {
        SetLastError(err);
        return FALSE;
    }
    return TRUE;
}

// A null or empty name answers FALSE without setting the last error, unlike the functions that
// change containers.
PLATFORM_API BOOL PlatformKeyContainerExists(LPCSTR container, DWORD dwFlags) {
    if (!container || !*container) return FALSE;
    return ContainerExists(container, (dwFlags & CRYPT_MACHINE_KEYSET) != 0) ? TRUE : FALSE;
}

// Commits by removing the pending mark; the key and the name file are not touched.
PLATFORM_API BOOL PlatformCommitKeyContainer(LPCSTR container, DWORD dwFlags) {
    if (!container || !*container) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const bool machine = (dwFlags & CRYPT_MACHINE_KEYSET) != 0;
    // Taken before the existence check: if it came later, another writer could remove the
    // container between the check and the unlink.
    platform::FolderLock lock(platform::KeyFolder(machine));
    if (!ContainerExists(container, machine)) {
        SetLastError((DWORD)NTE_BAD_KEYSET);
        return FALSE;
    }
    const std::string dir = platform::ContainerFolder(machine, container);
    // A mark that is already gone (ENOENT) counts as success, so committing twice, or committing a
    // container made without the mark, returns TRUE.
    if (unlink((dir + "/" + kPendingFile).c_str()) != 0 && errno != ENOENT) {
        SetLastError(platform::ErrnoToError(errno));
        return FALSE;
    }
    // The unlink changes the folder's entries; without this flush a crash could bring the mark
    // back.
    SyncDir(dir);
    return TRUE;
}

// Collects the names of the containers that still carry the pending mark, one per line. An entry
// that fails a check is passed over and does not fail the call.
PLATFORM_API LPSTR PlatformPendingKeyContainers(DWORD dwFlags) {
    SetLastError(0);
    const bool machine = (dwFlags & CRYPT_MACHINE_KEYSET) != 0;
    const std::string folder = platform::KeyFolder(machine);
    if (!platform::TrustedFolder(folder, machine)) return nullptr;
    std::string text;
    std::error_code ec;
    // The error_code forms do not throw on a file system error; one ends the loop and the names
    // found so far are kept.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string dir = it->path().string();
        struct stat st {};
        // lstat does not follow links, so a link to a folder is not taken for a container. `st` is
        // reused for the mark, so the S_ISDIR test has to come before the second lstat.
        if (IsKeyTemporary(it->path().filename().string()) || lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            lstat((dir + "/" + kPendingFile).c_str(), &st) != 0)
            continue;
        std::vector<unsigned char> name;
        DWORD err = 0;
        if (!ReadWhole(dir + "/" + kNameFile, name, err, nullptr) || name.empty()) continue;
        const std::string n(name.begin(), name.end());
        // A newline would split one name into two lines and a NUL would cut the text short. The
        // name must also encode back to this very folder: "a b" is accepted in "a%20b" and nowhere
        // else.
        if (n.find('\n') != std::string::npos || n.find('\0') != std::string::npos ||
            platform::ContainerFolder(machine, n) != dir)
            continue;
        text += n + "\n";
    }
    return platform::SkippedText(text);
}

PLATFORM_API BOOL PlatformNewKeyContainerName(LPSTR buffer, DWORD cbBuffer) {
    // 39 is 32 hex digits, 4 hyphens, 2 braces and the closing NUL.
    if (!buffer || cbBuffer < 39) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    unsigned char r[16];
    if (RAND_bytes(r, sizeof r) != 1) {
        SetLastError((DWORD)NTE_FAIL);
        return FALSE;
    }
    r[6] = (unsigned char)((r[6] & 0x0F) | 0x40);  // version 4
    // Sets the top two bits to 10, the UUID variant: 0xFF becomes 0xBF, so this group starts with
    // 8, 9, A or B.
    r[8] = (unsigned char)((r[8] & 0x3F) | 0x80);
    const std::string guid = "{" + platform::HexUpper(r, 4) + "-" + platform::HexUpper(r + 4, 2) + "-" +
                             platform::HexUpper(r + 6, 2) + "-" + platform::HexUpper(r + 8, 2) + "-" +
                             platform::HexUpper(r + 10, 6) + "}";
    snprintf(buffer, cbBuffer, "%s", guid.c_str());
    return TRUE;
}
