// Key containers on disk: the key folder, a container made whole or not at
// all, and removed (see KeyContainer.h).
#include "keys/KeyContainer.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/Paths.h"
#include "keys/KeyProvider.h"

namespace platform::keys {

bool IsKeyTemporary(const std::string& name) {
    if (name.size() != 11 || name.compare(0, 5, ".tmp-") != 0) return false;
    for (size_t i = 5; i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

void SyncDir(const std::string& folder) {
    int dfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
}

void Wipe(std::vector<unsigned char>& v) {
    if (!v.empty()) OPENSSL_cleanse(v.data(), v.size());
    v.clear();
}

void Wipe(std::string& s) {
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

namespace {

// Writes the bytes to a fresh temporary file beside `path` and links it into
// place; fails with NTE_EXISTS when `path` is there already.
DWORD WriteNewFile(const std::string& path, const std::vector<unsigned char>& data) {
    std::string folder = path.substr(0, path.rfind('/'));
    std::string tmpl = folder + "/.tmp-XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back(0);
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return ERROR_CANTWRITE;
    fchmod(fd, 0600);
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            close(fd);
            unlink(name.data());
            return ERROR_CANTWRITE;
        }
        done += (size_t)n;
    }
    if (fsync(fd) != 0) {
        close(fd);
        unlink(name.data());
        return ERROR_CANTWRITE;
    }
    close(fd);
    // link() never replaces: a container of the same name made meanwhile wins.
    if (link(name.data(), path.c_str()) != 0) {
        int e = errno;
        unlink(name.data());
        return e == EEXIST ? (DWORD)NTE_EXISTS : (DWORD)ERROR_CANTWRITE;
    }
    unlink(name.data());
    int dfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return 0;
}

// What a writer of the key folder killed in the middle left: a container
// being made or being removed, under a temporary name.
bool SweepKeyFolder(const std::string& folder) {
    return platform::RemoveStaleTemporaries(folder, IsKeyTemporary) >= 0;
}

}  // namespace

std::string KeyFolder(bool machine, bool create) {
    std::string folder = platform::KeyFolder(machine);
    if (folder.empty() || folder[0] != '/') {
        errno = ENOENT;
        return {};
    }
    if (create && !platform::MakeDirs(folder, 0700)) return {};
    return folder;
}

std::string ContainerPath(const std::string& name, bool machine) {
    return platform::ContainerFolder(machine, name) + "/" + kKeyFile;
}

bool ContainerExists(const std::string& name, bool machine) {
    struct stat st {};
    std::string dir = platform::ContainerFolder(machine, name);
    return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && lstat((dir + "/" + kNameFile).c_str(), &st) == 0 &&
           S_ISREG(st.st_mode);
}

DWORD CreateContainer(const std::string& name, bool machine, EVP_PKEY* key, const std::string& passphrase,
                      bool pending) {
    if (name.empty()) return (DWORD)NTE_BAD_KEYSET_PARAM;
    std::string folder = KeyFolder(machine, true);
    if (folder.empty()) return platform::ErrnoToError(errno);
    // Writers of the key folder take its lock, shared between processes.
    platform::FolderLock lock(folder);
    if (!lock.locked()) return platform::ErrnoToError(errno);
    if (!platform::TrustedFolder(folder, machine)) return ERROR_ACCESS_DENIED;
    // A container half made (or half removed) by a writer that was killed: no
    // live writer holds it (each holds the lock while it makes one), and it
    // may hold a key.
    platform::SweepFolder(folder, SweepKeyFolder);
    if (ContainerExists(name, machine)) return (DWORD)NTE_EXISTS;
    std::vector<unsigned char> der;
    if (key) {
        BIO* bio = BIO_new(BIO_s_mem());
        if (!bio) return (DWORD)NTE_NO_MEMORY;
        int ok;
        if (!passphrase.empty()) {
            // PBES2 with AES-256-CBC and PBKDF2 (OpenSSL's defaults for it).
            ok = i2d_PKCS8PrivateKey_bio(bio, key, EVP_aes_256_cbc(), const_cast<char*>(passphrase.data()),
                                         (int)passphrase.size(), nullptr, nullptr);
        } else {
            ok = i2d_PKCS8PrivateKey_bio(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
        }
        if (ok == 1) {
            char* p = nullptr;
            long n = BIO_get_mem_data(bio, &p);
            der.assign((unsigned char*)p, (unsigned char*)p + n);
        }
        BIO_free_all(bio);
        if (ok != 1) return (DWORD)NTE_BAD_DATA;
    }
    // The container is made whole in a private temporary folder and then
    // renamed into place, so it appears complete or not at all.
    std::string tmpl = folder + "/.tmp-XXXXXX";
    std::vector<char> tmp(tmpl.begin(), tmpl.end());
    tmp.push_back(0);
    if (!mkdtemp(tmp.data())) {
        const int e = errno;
        Wipe(der);
        return platform::ErrnoToError(e);
    }
    std::string tmpDir = tmp.data();
    DWORD err = WriteNewFile(tmpDir + "/" + kNameFile, std::vector<unsigned char>(name.begin(), name.end()));
    if (!err && key) err = WriteNewFile(tmpDir + "/" + kKeyFile, der);
    Wipe(der);
    if (!err && pending) err = WriteNewFile(tmpDir + "/" + kPendingFile, {});
    if (!err) {
        std::string final = platform::ContainerFolder(machine, name);
        if (renameat2(AT_FDCWD, tmpDir.c_str(), AT_FDCWD, final.c_str(), RENAME_NOREPLACE) != 0)
            err = errno == EEXIST ? (DWORD)NTE_EXISTS : (DWORD)ERROR_CANTWRITE;
        else
            SyncDir(folder);
    }
    if (err) {
        std::error_code ec;
        std::filesystem::remove_all(tmpDir, ec);
        if (ec) platform::LeaveForSweep(folder);
    }
    return err;
}

DWORD DeleteContainer(const std::string& name, bool machine) {
    const std::string folder = platform::KeyFolder(machine);
    platform::FolderLock lock(folder);
    if (!ContainerExists(name, machine)) return (DWORD)NTE_BAD_KEYSET;
    if (!lock.locked()) return platform::ErrnoToError(errno);
    platform::SweepFolder(folder, SweepKeyFolder);
    // The container leaves its name in one step, renamed over an empty
    // temporary folder, and is removed there: a removal killed in the middle
    // leaves a temporary for the next writer to clear, never part of a
    // container (its key without its name) under the container's name.
    std::string tmpl = folder + "/.tmp-XXXXXX";
    std::vector<char> aside(tmpl.begin(), tmpl.end());
    aside.push_back(0);
    if (!mkdtemp(aside.data())) return platform::ErrnoToError(errno);
    if (rename(platform::ContainerFolder(machine, name).c_str(), aside.data()) != 0) {
        const int e = errno;
        rmdir(aside.data());
        return platform::ErrnoToError(e);
    }
    SyncDir(folder);
    std::error_code ec;
    std::filesystem::remove_all(aside.data(), ec);
    if (ec) platform::LeaveForSweep(folder);
    return 0;
}

bool ContainerHasKey(const std::string& name, bool machine) {
    std::string path = ContainerPath(name, machine);
    struct stat st {};
    return ContainerExists(name, machine) && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

std::string DefaultContainerName() { return platform::DefaultContainerName(); }

}  // namespace platform::keys
