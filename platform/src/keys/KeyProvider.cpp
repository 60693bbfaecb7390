// The software key provider's contexts: CryptAcquireContextA (opening, making
// and removing key containers, under the key folder's lock),
// CryptReleaseContext and CryptGetProvParam; and where the containers are
// (see KeyProvider.h).
#include "keys/KeyProvider.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "core/HandleRegistry.h"
#include "core/Paths.h"
#include "keys/KeyContainer.h"
#include "platform/hashprov.h"
#include "platform/strings.h"

namespace platform {

namespace {

// Makes one file name out of any container name: "My Key" becomes "My%20Key" and "a/b" becomes
// "a%2Fb", which keeps it a single path component. '%' is encoded too, so two different names do
// not meet in one folder. A leading dot becomes "%2E", so ".." cannot climb out of the key folder
// and no container looks like a ".tmp-" temporary.
std::string EncodeName(const std::string& name) {
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        // Unsigned, so that bytes above 0x7F compare as 128 to 255; each byte of a UTF-8 character
        // is then encoded on its own.
        const auto c = static_cast<unsigned char>(name[i]);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || (c == '.' && i > 0);
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += platform::HexUpper(&c, 1);
        }
    }
    return out;
}

// Returns false so that a caller can set the last error and leave in one statement; it converts to
// FALSE in the BOOL functions.
bool Fail(HRESULT code) {
    SetLastError(static_cast<DWORD>(code));
    return false;
}

}  // namespace

// Looks the address up in the handle table instead of following it, so a stale or made-up handle
// gives null. The shared_ptr keeps the context alive even if another thread releases the handle
// meanwhile.
std::shared_ptr<CryptProvider> ProviderFromHandle(HCRYPTPROV h) {
    return handles::Acquire<CryptProvider>(reinterpret_cast<const void*>(h), handles::Kind::Provider);
}

// Only builds the path; it neither creates nor checks the folder.
std::string KeyFolder(bool machine) {
    return machine ? MachineRoot() + "/var/lib/lumidor/keys" : UserDataHome() + "/lumidor/keys";
}

std::string ContainerFolder(bool machine, const std::string& name) {
    return KeyFolder(machine) + "/" + EncodeName(name);
}

// Goes by the effective user. When there is no entry, no name, or an entry too large for the
// buffer, the name is made from the number: uid 1000 gives "uid1000".
std::string DefaultContainerName() {
    char buf[4096];
    passwd pw{};
    passwd* result = nullptr;
    if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &result) == 0 && result && result->pw_name &&
        result->pw_name[0])
        return result->pw_name;
    return "uid" + std::to_string(geteuid());
}

}  // namespace platform

using platform::CryptProvider;
using platform::keys::ContainerExists;
using platform::keys::kNameFile;

// Works in one of four ways: a verify context touches no container, CRYPT_DELETEKEYSET removes one
// and returns no handle, CRYPT_NEWKEYSET makes an empty one and opens it, and otherwise the
// container must exist already. Opening reads no key, so a container without one can be acquired.
PLATFORM_API BOOL CryptAcquireContextA(HCRYPTPROV* phProv, LPCSTR szContainer, LPCSTR szProvider, DWORD dwProvType,
                                       DWORD dwFlags) {
    // The handle is zeroed right after this check, so every later failure, and a successful
    // delete, leaves 0 in it.
    if (!phProv) return platform::Fail(static_cast<HRESULT>(ERROR_INVALID_PARAMETER));
    *phProv = 0;
    if (dwProvType != PROV_RSA_FULL && dwProvType != PROV_RSA_AES) return platform::Fail(NTE_PROV_TYPE_NOT_DEF);
    const DWORD known = CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET | CRYPT_MACHINE_KEYSET | CRYPT_SILENT;
    if (dwFlags & ~known) return platform::Fail(NTE_BAD_FLAGS);
    // CRYPT_VERIFYCONTEXT is a mask of several bits and counts only when all are set; the test
    // below refuses a part of it with NTE_BAD_FLAGS.
    const bool verify = (dwFlags & CRYPT_VERIFYCONTEXT) == CRYPT_VERIFYCONTEXT;
    const bool create = dwFlags & CRYPT_NEWKEYSET, remove = dwFlags & CRYPT_DELETEKEYSET;
    // Making and removing exclude each other, and neither goes with a verify context, which has no
    // container.
    if ((create && remove) || (verify && (create || remove)) || ((dwFlags & CRYPT_VERIFYCONTEXT) && !verify))
        return platform::Fail(NTE_BAD_FLAGS);

    try {
        auto prov = std::make_shared<CryptProvider>();
        prov->providerName = szProvider ? szProvider : "";
        prov->provType = dwProvType;
        prov->flags = dwFlags;
        prov->verifyContext = verify;
        prov->machine = dwFlags & CRYPT_MACHINE_KEYSET;
        if (!verify) {
            // A null or empty name both select the default container.
            prov->container = (szContainer && *szContainer) ? szContainer : platform::DefaultContainerName();
            prov->containerDir = platform::ContainerFolder(prov->machine, prov->container);
            // Making and removing containers is writing the key folder: the
            // keys code does both under the folder's lock, shared between
            // processes, so that a container appears whole or not at all and
            // leaves its name in one step (a writer killed in the middle
            // leaves only a temporary, which the next writer clears).
            if (remove) {
                const DWORD err = platform::keys::DeleteContainer(prov->container, prov->machine);
                // Only a missing container keeps its own error number; other failures are reported
                // as NTE_FAIL.
                if (err) return platform::Fail(err == static_cast<DWORD>(NTE_BAD_KEYSET) ? NTE_BAD_KEYSET : NTE_FAIL);
                return TRUE;
            }
            if (create) {
                const std::string keys = platform::KeyFolder(prov->machine);
                // MakeDirs reports through errno, so it is read before any other call can change
                // it.
                if (!platform::MakeDirs(keys, 0700))
                    return platform::Fail(errno == EACCES ? static_cast<HRESULT>(ERROR_ACCESS_DENIED)
                                          : errno == ENOTDIR ? static_cast<HRESULT>(ERROR_DIRECTORY)
                                                             : NTE_FAIL);
                // Held here as well (it nests), so that a lock that cannot be
                // taken is told as before.
                platform::FolderLock folderLock(keys);
                if (!folderLock.locked()) return platform::Fail(static_cast<HRESULT>(ERROR_ACCESS_DENIED));
                // A null key makes an empty container. One that exists already is not opened in
                // its place: the caller gets NTE_EXISTS.
                const DWORD err = platform::keys::CreateContainer(prov->container, prov->machine, nullptr, std::string());
                if (err == static_cast<DWORD>(NTE_EXISTS)) return platform::Fail(NTE_EXISTS);
                if (err == ERROR_ACCESS_DENIED) return platform::Fail(static_cast<HRESULT>(ERROR_ACCESS_DENIED));
                if (err) return platform::Fail(NTE_FAIL);
            } else if (!ContainerExists(prov->container, prov->machine)) {
                return platform::Fail(NTE_BAD_KEYSET);
            }
        }
        // The address is taken before the move, which leaves `prov` empty. The caller's handle is
        // written after Add returns, so if Add throws the caller does not see an unregistered
        // handle.
        const auto handle = reinterpret_cast<HCRYPTPROV>(prov.get());
        platform::handles::Add(reinterpret_cast<const void*>(handle), platform::handles::Kind::Provider, std::move(prov));
        *phProv = handle;
        return TRUE;
    } catch (const std::bad_alloc&) {
        // Exceptions must not cross the exported C interface, so they become error numbers here.
        return platform::Fail(NTE_NO_MEMORY);
    } catch (...) {
        return platform::Fail(NTE_FAIL);
    }
}

// Flags are checked first, so a call with bad flags leaves the handle open. Closing drops the
// table's reference; a call still holding the context from ProviderFromHandle can finish with it.
PLATFORM_API BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags) {
    if (dwFlags != 0) return platform::Fail(NTE_BAD_FLAGS);
    if (!platform::handles::Close(reinterpret_cast<const void*>(hProv), platform::handles::Kind::Provider))
        return platform::Fail(static_cast<HRESULT>(ERROR_INVALID_HANDLE));
    return TRUE;
}

// Text and number properties share one size protocol: ask with a null buffer, then call again with
// one of at least that size.
PLATFORM_API BOOL CryptGetProvParam(HCRYPTPROV hProv, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen,
                                    DWORD /*dwFlags*/) {
    auto prov = platform::ProviderFromHandle(hProv);
    if (!prov) return platform::Fail(NTE_BAD_UID);
    if (!pdwDataLen) return platform::Fail(static_cast<HRESULT>(ERROR_INVALID_PARAMETER));
    std::string value;
    DWORD number = 0;
    bool isText = true;
    switch (dwParam) {
    case PP_NAME: value = LUMIDOR_SOFTWARE_PROVIDER_NAME; break;
    case PP_CONTAINER:
        // A verify context has an empty container name, so it is refused rather than answered with
        // "".
        if (prov->verifyContext) return platform::Fail(NTE_BAD_KEYSET);
        value = prov->container;
        break;
    case PP_PROVTYPE: number = prov->provType; isText = false; break;
    case PP_IMPTYPE: number = CRYPT_IMPL_SOFTWARE; isText = false; break;
    default: return platform::Fail(NTE_BAD_TYPE);  // no smart-card reader or other property
    }
    // Text counts its closing NUL: a container named "mykey" needs 6 bytes.
    const DWORD need = isText ? static_cast<DWORD>(value.size() + 1) : static_cast<DWORD>(sizeof number);
    if (!pbData) {
        *pdwDataLen = need;
        return TRUE;
    }
    // Nothing is copied when the buffer is short; the needed size is reported with ERROR_MORE_DATA
    // so that the caller can retry.
    if (*pdwDataLen < need) {
        *pdwDataLen = need;
        return platform::Fail(static_cast<HRESULT>(ERROR_MORE_DATA));
    }
    // c_str() supplies the NUL counted in `need`. The number below is also copied bytewise,
    // because the caller's buffer need not be aligned for a DWORD.
    if (isText) std::memcpy(pbData, value.c_str(), need);
    else std::memcpy(pbData, &number, sizeof number);
    *pdwDataLen = need;
    return TRUE;
}
