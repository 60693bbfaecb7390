#include "keys/KeyContainer.h"

#include <filesystem>
#include <cstdio>

#include "core/KeyProvider.h"
#include "core/Paths.h"
#include "platform/strings.h"

#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace platform::keys {
namespace {

std::mutex g_callbackMutex;
PLATFORM_PASSPHRASE_CALLBACK g_callback = nullptr;
void* g_callbackContext = nullptr;


const char kNameFile[] = "container";  // the container's name, as the provider keeps it
const char kKeyFile[] = "key.p8";       // the key pair (PKCS #8)
const char kPendingFile[] = "pending";  // the pending mark (PLATFORM_KEY_CONTAINER_PENDING)

// "<folder>/.tmp-XXXXXX": a container being made (mkdtemp), or a file being
// written into it.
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

// The key file; a named pipe or another file that is not a regular file in
// its place is refused without waiting on it.
bool ReadWhole(const std::string& path, std::vector<unsigned char>& out, DWORD& err, struct stat* info) {
    switch (platform::ReadRegularFile(path, out, 1u << 20, info)) {  // no key file is this large
    case platform::ReadStatus::Ok: return true;
    case platform::ReadStatus::Missing: err = (DWORD)NTE_BAD_KEYSET; return false;
    case platform::ReadStatus::NotRegular:
    case platform::ReadStatus::TooLarge: err = (DWORD)NTE_BAD_DATA; return false;
    case platform::ReadStatus::Failed: break;
    }
    err = errno == EACCES || errno == EPERM ? (DWORD)ERROR_ACCESS_DENIED : (DWORD)ERROR_CANTREAD;
    return false;
}

void Wipe(std::vector<unsigned char>& v) {
    if (!v.empty()) OPENSSL_cleanse(v.data(), v.size());
    v.clear();
}

void Wipe(std::string& s) {
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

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

// Asks the registered callback for a passphrase; false when there is no
// callback or the user cancelled (err says which).
bool AskPassphrase(const std::string& container, DWORD attempt, std::string& out, DWORD& err) {
    PLATFORM_PASSPHRASE_CALLBACK cb;
    void* ctx;
    {
        std::lock_guard<std::mutex> lock(g_callbackMutex);
        cb = g_callback;
        ctx = g_callbackContext;
    }
    if (!cb) {
        err = (DWORD)NTE_SILENT_CONTEXT;
        return false;
    }
    std::vector<char> buf(1024, 0);
    BOOL ok = cb(ctx, container.c_str(), attempt, buf.data(), (DWORD)buf.size());
    buf.back() = 0;
    if (!ok) {
        OPENSSL_cleanse(buf.data(), buf.size());
        err = ERROR_CANCELLED;
        return false;
    }
    out.assign(buf.data());
    OPENSSL_cleanse(buf.data(), buf.size());
    return true;
}

EVP_PKEY* DecodePlain(const std::vector<unsigned char>& der) {
    const unsigned char* p = der.data();
    platform::ossl::Pkcs8Ptr p8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, (long)der.size()));
    EVP_PKEY* k = p8 && p == der.data() + der.size() ? EVP_PKCS82PKEY(p8.get()) : nullptr;
    if (!k) ERR_clear_error();  // the caller goes on to try the encrypted form
    return k;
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

namespace {

// The key folder and the container's folder may be believed: the user's own
// (the machine's may be root's) and writable by no one else.
bool TrustedContainerFolders(const std::string& name, bool machine) {
    return platform::TrustedFolder(platform::KeyFolder(machine), machine) &&
           platform::TrustedFolder(platform::ContainerFolder(machine, name), machine);
}

}  // namespace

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
    // A container half made by a writer that was killed: no live writer holds
    // it (each holds the lock while it makes one), and it may hold a key.
    platform::RemoveStaleTemporaries(folder, IsKeyTemporary);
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
    }
    return err;
}

DWORD DeleteContainer(const std::string& name, bool machine) {
    platform::FolderLock lock(platform::KeyFolder(machine));
    if (!ContainerExists(name, machine)) return (DWORD)NTE_BAD_KEYSET;
    if (!lock.locked()) return platform::ErrnoToError(errno);
    platform::RemoveStaleTemporaries(platform::KeyFolder(machine), IsKeyTemporary);
    std::error_code ec;
    std::filesystem::remove_all(platform::ContainerFolder(machine, name), ec);
    return ec ? (DWORD)ERROR_ACCESS_DENIED : 0;
}

bool ContainerHasKey(const std::string& name, bool machine) {
    std::string path = ContainerPath(name, machine);
    struct stat st {};
    return ContainerExists(name, machine) && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

DWORD LoadContainerKey(const std::string& name, bool machine, bool silent, Pkey& out) {
    out.reset();
    if (!ContainerExists(name, machine)) return (DWORD)NTE_BAD_KEYSET;
    // A key that someone else could have put there is not used.
    if (!TrustedContainerFolders(name, machine)) return (DWORD)NTE_BAD_KEYSET;
    std::string path = ContainerPath(name, machine);
    std::vector<unsigned char> der;
    DWORD err = 0;
    struct stat st {};
    if (!ReadWhole(path, der, err, &st)) return err == (DWORD)NTE_BAD_KEYSET ? (DWORD)NTE_NO_KEY : err;
    std::string why;
    if (!platform::OwnedAndSecret(st, machine, &why)) {
        Wipe(der);
        platform::ReportUntrusted(path, false, why);
        return (DWORD)NTE_BAD_KEYSET;
    }
    if (der.empty()) return (DWORD)NTE_NO_KEY;

    if (EVP_PKEY* k = DecodePlain(der)) {
        Wipe(der);
        out.reset(k);
        return 0;
    }
    const unsigned char* p = der.data();
    platform::ossl::X509SigPtr sig(d2i_X509_SIG(nullptr, &p, (long)der.size()));
    if (!sig || p != der.data() + der.size()) {
        ERR_clear_error();
        Wipe(der);
        return (DWORD)NTE_BAD_DATA;
    }
    Wipe(der);
    if (silent) return (DWORD)NTE_SILENT_CONTEXT;
    for (DWORD attempt = 1; attempt <= 3; ++attempt) {
        std::string pass;
        if (!AskPassphrase(name, attempt, pass, err)) return err;
        platform::ossl::Pkcs8Ptr p8(PKCS8_decrypt(sig.get(), pass.data(), (int)pass.size()));
        Wipe(pass);
        if (p8) {
            out.reset(EVP_PKCS82PKEY(p8.get()));
            if (!out) {
                ERR_clear_error();
                return (DWORD)NTE_BAD_DATA;
            }
            return 0;
        }
        ERR_clear_error();
    }
    return ERROR_INVALID_PASSWORD;
}

std::string DefaultContainerName() { return platform::DefaultContainerName(); }

namespace {
std::mutex g_cacheMutex;
std::map<std::pair<bool, std::string>, Pkey>& Cache() {
    static auto* m = new std::map<std::pair<bool, std::string>, Pkey>();
    return *m;
}
}  // namespace

DWORD CachedContainerKey(const std::string& name, bool machine, bool silent, Pkey& out) {
    out.reset();
    std::string path = ContainerPath(name, machine);
    {
        std::lock_guard<std::mutex> lock(g_cacheMutex);
        auto it = Cache().find({machine, path});
        if (it != Cache().end()) {
            if (ContainerExists(name, machine)) {
                EVP_PKEY_up_ref(it->second.get());
                out.reset(it->second.get());
                return 0;
            }
            // The container was removed: forget its key.
            Cache().erase(it);
        }
    }
    Pkey key;
    DWORD err = LoadContainerKey(name, machine, silent, key);
    if (err) return err;
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    EVP_PKEY_up_ref(key.get());
    Cache()[{machine, path}].reset(key.get());
    out = std::move(key);
    return 0;
}

bool KeyMatchesSpki(EVP_PKEY* key, const unsigned char* spki, size_t spkiLen) {
    platform::ossl::PkeyPtr pub = platform::ossl::ParsePublicKey(spki, spkiLen);
    if (!pub) return false;
    bool same = EVP_PKEY_eq(key, pub.get()) == 1;
    ERR_clear_error();
    return same;
}

DWORD SignDigest(EVP_PKEY* key, const char* mdName, const unsigned char* digest, size_t digestLen,
                 std::vector<unsigned char>& signature) {
    platform::ossl::PkeyCtxPtr held(EVP_PKEY_CTX_new(key, nullptr));
    EVP_PKEY_CTX* ctx = held.get();
    if (!ctx) return (DWORD)NTE_NO_MEMORY;
    DWORD err = 0;
    size_t len = 0;
    if (EVP_PKEY_sign_init(ctx) != 1) {
        err = (DWORD)NTE_BAD_KEY_STATE;
    } else {
        if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) {
            if (EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) != 1) err = (DWORD)NTE_FAIL;
        }
        if (!err && mdName) {
            platform::ossl::MdPtr md(EVP_MD_fetch(nullptr, mdName, nullptr));
            if (!md || (size_t)EVP_MD_get_size(md.get()) != digestLen ||
                EVP_PKEY_CTX_set_signature_md(ctx, md.get()) != 1)
                err = (DWORD)NTE_BAD_HASH;
        }
        if (!err && EVP_PKEY_sign(ctx, nullptr, &len, digest, digestLen) != 1) err = (DWORD)NTE_FAIL;
        if (!err) {
            signature.resize(len);
            if (EVP_PKEY_sign(ctx, signature.data(), &len, digest, digestLen) != 1) err = (DWORD)NTE_FAIL;
            else signature.resize(len);
        }
    }
    if (err) {
        signature.clear();
        ERR_clear_error();
    }
    return err;
}

size_t SignatureSize(EVP_PKEY* key) { return (size_t)EVP_PKEY_get_size(key); }

}  // namespace platform::keys

using namespace platform::keys;

PLATFORM_API void PlatformSetPassphraseCallback(PLATFORM_PASSPHRASE_CALLBACK callback, void* context) {
    std::lock_guard<std::mutex> lock(g_callbackMutex);
    g_callback = callback;
    g_callbackContext = context;
}


PLATFORM_API BOOL PlatformCreateKeyContainer(LPCSTR container, DWORD dwFlags, const BYTE* pbPkcs8, DWORD cbPkcs8,
                                             LPCSTR passphrase) {
    if (!container || !*container || !pbPkcs8 || !cbPkcs8 ||
        (dwFlags & ~(DWORD)(CRYPT_MACHINE_KEYSET | PLATFORM_KEY_CONTAINER_PENDING))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<unsigned char> der(pbPkcs8, pbPkcs8 + cbPkcs8);
    EVP_PKEY* k = DecodePlain(der);
    OPENSSL_cleanse(der.data(), der.size());
    if (!k) {
        ERR_clear_error();
        SetLastError((DWORD)NTE_BAD_DATA);
        return FALSE;
    }
    Pkey key(k);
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

PLATFORM_API BOOL PlatformKeyContainerExists(LPCSTR container, DWORD dwFlags) {
    if (!container || !*container) return FALSE;
    return ContainerExists(container, (dwFlags & CRYPT_MACHINE_KEYSET) != 0) ? TRUE : FALSE;
}

PLATFORM_API LPSTR PlatformKeyContainerSkipped(LPCSTR container, DWORD dwFlags) {
    if (!container || !*container) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const bool machine = (dwFlags & CRYPT_MACHINE_KEYSET) != 0;
    std::string text;
    // The same checks as reading the key makes, in its order; a missing part
    // stops nothing.
    auto trustedPath = [&](const std::string& path) {
        std::string why;
        if (platform::SecurePath(path, machine, &why)) return true;
        text += path + ": " + why + "\n";
        return false;
    };
    if (trustedPath(platform::KeyFolder(machine)) && trustedPath(platform::ContainerFolder(machine, container))) {
        // The key file is read only when it is a regular file of the user's
        // that no one else may read or write; what is not a regular file is
        // PlatformKeyContainerProblem's to say.
        const std::string path = ContainerPath(container, machine);
        struct stat st {};
        std::string why;
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !platform::OwnedAndSecret(st, machine, &why))
            text += path + ": " + why + "\n";
    }
    return platform::SkippedText(text);
}

PLATFORM_API LPSTR PlatformKeyContainerProblem(LPCSTR container, DWORD dwFlags) {
    if (!container || !*container) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    SetLastError(0);
    const bool machine = (dwFlags & CRYPT_MACHINE_KEYSET) != 0;
    if (!ContainerExists(container, machine))
        return platform::SkippedText("o contêiner " + std::string(container) + " não existe\n");
    const std::string path = ContainerPath(container, machine);
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return platform::SkippedText("o contêiner não tem chave\n");
    std::string what;
    if (S_ISLNK(st.st_mode)) what = "é um link, não um arquivo comum";
    else if (S_ISFIFO(st.st_mode)) what = "é um pipe nomeado, não um arquivo comum";
    else if (!S_ISREG(st.st_mode)) what = "não é um arquivo comum";
    else if (st.st_size == 0) what = "está vazio";
    else if (st.st_size > (1 << 20)) what = "é grande demais para uma chave (" + std::to_string(st.st_size) + " bytes)";
    if (what.empty()) {
        // A regular file of a sane size: it must hold a PKCS #8 key, plain or
        // encrypted (the passphrase is not asked for here). One that others
        // may read is PlatformKeyContainerSkipped's to say.
        std::string why;
        if (!platform::OwnedAndSecret(st, machine, &why)) return nullptr;
        std::vector<unsigned char> der;
        DWORD err = 0;
        if (!ReadWhole(path, der, err, nullptr)) {
            what = "não pôde ser lido";
        } else if (EVP_PKEY* k = DecodePlain(der)) {
            EVP_PKEY_free(k);
        } else {
            const unsigned char* p = der.data();
            platform::ossl::X509SigPtr sig(d2i_X509_SIG(nullptr, &p, (long)der.size()));
            if (!sig || p != der.data() + der.size()) what = "está danificado (não é uma chave PKCS #8)";
            ERR_clear_error();
        }
        Wipe(der);
    }
    if (what.empty()) return nullptr;
    return platform::SkippedText(path + ": " + what + "\n");
}

PLATFORM_API BOOL PlatformCommitKeyContainer(LPCSTR container, DWORD dwFlags) {
    if (!container || !*container) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const bool machine = (dwFlags & CRYPT_MACHINE_KEYSET) != 0;
    platform::FolderLock lock(platform::KeyFolder(machine));
    if (!ContainerExists(container, machine)) {
        SetLastError((DWORD)NTE_BAD_KEYSET);
        return FALSE;
    }
    const std::string dir = platform::ContainerFolder(machine, container);
    if (unlink((dir + "/" + kPendingFile).c_str()) != 0 && errno != ENOENT) {
        SetLastError(platform::ErrnoToError(errno));
        return FALSE;
    }
    SyncDir(dir);
    return TRUE;
}

PLATFORM_API LPSTR PlatformPendingKeyContainers(DWORD dwFlags) {
    SetLastError(0);
    const bool machine = (dwFlags & CRYPT_MACHINE_KEYSET) != 0;
    const std::string folder = platform::KeyFolder(machine);
    if (!platform::TrustedFolder(folder, machine)) return nullptr;
    std::string text;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string dir = it->path().string();
        struct stat st {};
        if (IsKeyTemporary(it->path().filename().string()) || lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            lstat((dir + "/" + kPendingFile).c_str(), &st) != 0)
            continue;
        std::vector<unsigned char> name;
        DWORD err = 0;
        if (!ReadWhole(dir + "/" + kNameFile, name, err, nullptr) || name.empty()) continue;
        const std::string n(name.begin(), name.end());
        if (n.find('\n') != std::string::npos || n.find('\0') != std::string::npos ||
            platform::ContainerFolder(machine, n) != dir)
            continue;
        text += n + "\n";
    }
    return platform::SkippedText(text);
}

PLATFORM_API BOOL PlatformNewKeyContainerName(LPSTR buffer, DWORD cbBuffer) {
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
    r[8] = (unsigned char)((r[8] & 0x3F) | 0x80);
    const std::string guid = "{" + platform::HexUpper(r, 4) + "-" + platform::HexUpper(r + 4, 2) + "-" +
                             platform::HexUpper(r + 6, 2) + "-" + platform::HexUpper(r + 8, 2) + "-" +
                             platform::HexUpper(r + 10, 6) + "}";
    snprintf(buffer, cbBuffer, "%s", guid.c_str());
    return TRUE;
}
