// Opening a container's key pair: reading and decoding its file, asking for
// the passphrase of a protected one, and the process's cache of opened keys.
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/Paths.h"
#include "keys/KeyContainer.h"
#include "keys/KeyProvider.h"
#include "platform/keys.h"
#include "platform/openssl.h"
#include "platform/wintypes.h"

namespace platform::keys {
namespace {

// Guards the two values below as a pair, so a callback is not called with another registration's
// context.
std::mutex g_callbackMutex;
PLATFORM_PASSPHRASE_CALLBACK g_callback = nullptr;
void* g_callbackContext = nullptr;

}  // namespace

// Turns the outcome of the read into an error number; `err` is written on failure only. The limit
// is 1,048,576 bytes.
bool ReadWhole(const std::string& path, std::vector<unsigned char>& out, DWORD& err, struct stat* info) {
    switch (platform::ReadRegularFile(path, out, 1u << 20, info)) {  // no key file is this large
    case platform::ReadStatus::Ok: return true;
    // Missing is reported as NTE_BAD_KEYSET; LoadContainerKey, which has already found the
    // container, turns it into NTE_NO_KEY.
    case platform::ReadStatus::Missing: err = (DWORD)NTE_BAD_KEYSET; return false;
    case platform::ReadStatus::NotRegular:
    case platform::ReadStatus::TooLarge: err = (DWORD)NTE_BAD_DATA; return false;
    case platform::ReadStatus::Failed: break;
    }
    // errno still comes from ReadRegularFile here, so no other call may be put between the two.
    err = errno == EACCES || errno == EPERM ? (DWORD)ERROR_ACCESS_DENIED : (DWORD)ERROR_CANTREAD;
    return false;
}

// d2i moves `p` past what it parsed, so comparing it with the end refuses a valid key followed by
// extra bytes. The caller owns the returned key.
EVP_PKEY* DecodePlain(const std::vector<unsigned char>& der) {
    const unsigned char* p = der.data();
    platform::ossl::Pkcs8Ptr p8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, (long)der.size()));
    EVP_PKEY* k = p8 && p == der.data() + der.size() ? EVP_PKCS82PKEY(p8.get()) : nullptr;
    if (!k) ERR_clear_error();  // the caller goes on to try the encrypted form
    return k;
}

namespace {

// Asks the registered callback for a passphrase; false when there is no
// callback or the user cancelled (err says which).
bool AskPassphrase(const std::string& container, DWORD attempt, std::string& out, DWORD& err) {
    // The pair is copied and the lock released before the call, so a slow prompt blocks nobody and
    // the callback may itself register another one without a deadlock.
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
    // A callback that fills all 1024 bytes still leaves a terminated string, of at most 1023
    // characters.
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

// The key folder and the container's folder may be believed: the user's own
// (the machine's may be root's) and writable by no one else.
bool TrustedContainerFolders(const std::string& name, bool machine) {
    return platform::TrustedFolder(platform::KeyFolder(machine), machine) &&
           platform::TrustedFolder(platform::ContainerFolder(machine, name), machine);
}

}  // namespace

// Tries the plain form first and the encrypted one second, so an unprotected key opens without a
// prompt even when `silent`. `out` stays null on every error.
DWORD LoadContainerKey(const std::string& name, bool machine, bool silent, Pkey& out) {
    out.reset();
    if (!ContainerExists(name, machine)) return (DWORD)NTE_BAD_KEYSET;
    // A key that someone else could have put there is not used.
    if (!TrustedContainerFolders(name, machine)) return (DWORD)NTE_BAD_KEYSET;
    std::string path = ContainerPath(name, machine);
    std::vector<unsigned char> der;
    DWORD err = 0;
    struct stat st {};
    // `st` comes back from the read itself and feeds the ownership check below. The container is
    // known to exist, so a missing file means that it holds no key.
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
    // The encrypted envelope is checked before the passphrase is asked for, so a damaged file
    // gives NTE_BAD_DATA even in silent mode and the user is not prompted in vain.
    if (!sig || p != der.data() + der.size()) {
        ERR_clear_error();
        Wipe(der);
        return (DWORD)NTE_BAD_DATA;
    }
    Wipe(der);
    if (silent) return (DWORD)NTE_SILENT_CONTEXT;
    // The callback gets the attempt number, 1 to 3. Cancelling leaves at once with the error from
    // AskPassphrase; a failed decryption moves on to the next attempt.
    for (DWORD attempt = 1; attempt <= 3; ++attempt) {
        std::string pass;
        if (!AskPassphrase(name, attempt, pass, err)) return err;
        platform::ossl::Pkcs8Ptr p8(PKCS8_decrypt(sig.get(), pass.data(), (int)pass.size()));
        Wipe(pass);
        if (p8) {
            out.reset(EVP_PKCS82PKEY(p8.get()));
            // The passphrase worked but the content is no usable key, so asking again would not
            // help.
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

namespace {
std::mutex g_cacheMutex;
// Keyed by machine flag and key file path. The map is allocated once and not destroyed, so no
// static destructor frees keys while the process is exiting.
std::map<std::pair<bool, std::string>, Pkey>& Cache() {
    static auto* m = new std::map<std::pair<bool, std::string>, Pkey>();
    return *m;
}
}  // namespace

// The cache lock is released while the key is loaded, since that may wait for a passphrase. Two
// threads can therefore load the same key at once; the later one replaces the entry and both get a
// working key.
DWORD CachedContainerKey(const std::string& name, bool machine, bool silent, Pkey& out) {
    out.reset();
    std::string path = ContainerPath(name, machine);
    {
        std::lock_guard<std::mutex> lock(g_cacheMutex);
        auto it = Cache().find({machine, path});
        if (it != Cache().end()) {
            if (ContainerExists(name, machine)) {
                // The extra reference is for the caller; without it the cache and `out` would both
                // free the same one.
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
    // One reference goes to the cache and the other moves to `out`. If another thread stored a key
    // meanwhile, reset drops only the cache's reference to it.
    EVP_PKEY_up_ref(key.get());
    Cache()[{machine, path}].reset(key.get());
    out = std::move(key);
    return 0;
}

}  // namespace platform::keys

using namespace platform::keys;

// A null callback unregisters, after which protected keys fail with NTE_SILENT_CONTEXT. A prompt
// already under way goes on with the old pair, so the old context must outlive it.
PLATFORM_API void PlatformSetPassphraseCallback(PLATFORM_PASSPHRASE_CALLBACK callback, void* context) {
    std::lock_guard<std::mutex> lock(g_callbackMutex);
    g_callback = callback;
    g_callbackContext = context;
}
