// The registry functions (RegOpenKeyExA, RegQueryValueExA, RegSetValueExA...)
// over one hive file per root key: read whole for each call, changed under
// the hive's lock file and written back atomically; a damaged file is kept
// aside and reported (the hive and its text form are in RegistryHive.h).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "core/HandleRegistry.h"
#include "core/Paths.h"
#include "platform/registry.h"
#include "platform/wintypes.h"
#include "registry/RegistryHive.h"

using platform::RegHive;
using platform::RegKeyNode;
using platform::RegValue;

namespace {

enum class Hive { CurrentUser, LocalMachine };

// Says where a key lies, and is no pointer into a loaded hive: each call reads the hive anew and
// looks the path up again, so a handle may outlive its key.
struct KeyHandle {
    Hive hive;
    std::string path;  // "" is the hive's root
    // The rights asked for at opening, stored as given. Reading a value tests KEY_QUERY_VALUE in
    // it, setting and deleting one test KEY_SET_VALUE.
    REGSAM access;
};

// Opened keys are in the layer's handle table.
using platform::handles::Kind;

std::string HivePath(Hive hive) {
    if (hive == Hive::CurrentUser) return platform::UserConfigHome() + "/lumidor/registry/HKEY_CURRENT_USER";
    return platform::MachineRoot() + "/etc/lumidor/registry/HKEY_LOCAL_MACHINE";
}

unsigned HiveMode(Hive hive) { return hive == Hive::CurrentUser ? 0600 : 0644; }
unsigned FolderMode(Hive hive) { return hive == Hive::CurrentUser ? 0700 : 0755; }

// Needs a '/' in the path, as HivePath's results have; without one the whole path would come back.
std::string FolderOf(const std::string& path) { return path.substr(0, path.find_last_of('/')); }

// Maps the errno of a failed folder, lock or write. What is not listed, such as a full disk
// (ENOSPC), becomes ERROR_CANTWRITE.
LONG FromErrno(int e) {
    switch (e) {
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_CANTWRITE;
    }
}

// Resolves a handle (predefined or opened) to its hive and path.
bool Resolve(HKEY h, KeyHandle& out) {
    if (h == HKEY_CURRENT_USER) {
        // A root key carries full rights and the empty path, and has no entry in the handle table.
        out = KeyHandle{Hive::CurrentUser, "", KEY_ALL_ACCESS};
        return true;
    }
    if (h == HKEY_LOCAL_MACHINE) {
        out = KeyHandle{Hive::LocalMachine, "", KEY_ALL_ACCESS};
        return true;
    }
    auto k = platform::handles::Acquire<KeyHandle>(h, Kind::RegistryKey);
    if (!k) return false;
    // A copy, so that the caller does not depend on the handle staying open while it works.
    out = *k;
    return true;
}

// Joins a handle's path and a sub key, refusing empty names inside.
bool JoinPath(const std::string& base, LPCSTR sub, std::string& out) {
    // A null sub key counts as empty and backslashes at either end are dropped: base "Software"
    // with "\A\B\" gives "Software\A\B", with null "Software" itself.
    std::string s = sub ? sub : "";
    while (!s.empty() && s.front() == '\\') s.erase(s.begin());
    while (!s.empty() && s.back() == '\\') s.pop_back();
    // The 4096 bytes bound the sub key alone, not the joined path; depth and name length are
    // checked by RegHive::Create.
    if (s.find("\\\\") != std::string::npos || s.size() > 4096) return false;
    out = base.empty() ? s : (s.empty() ? base : base + "\\" + s);
    return true;
}

// Reads the hive. A file that is not a hive is renamed aside and reported
// (under the writers' lock, which the caller may already hold).
LONG LoadHive(Hive hive, RegHive& out, bool lockHeld = false) {
    const std::string path = HivePath(hive);
    std::string text;
    if (!platform::ReadWholeFile(path, text)) {
        // A hive that was never written has no file, perhaps no folder either. It reads as empty,
        // so that a lookup ends in "not found" and a first write can go ahead.
        if (errno == ENOENT || errno == ENOTDIR) {
            out = RegHive();
            return ERROR_SUCCESS;
        }
        return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_CANTREAD;
    }
    size_t badLine = 0;
    if (out.Parse(text, &badLine)) return ERROR_SUCCESS;

    // Damaged: keep it aside under the writers' lock, unless a writer has
    // replaced it meanwhile.
    std::unique_ptr<platform::FileLock> lock;
    // ModifyHive already holds this same lock file and says so with lockHeld; only a plain reader
    // takes it here.
    if (!lockHeld) lock = std::make_unique<platform::FileLock>(path + ".lock");
    std::string again;
    // A reader's first look was without the lock. If the text has changed since and now parses,
    // the call succeeds with the new text and nothing is moved.
    if (platform::ReadWholeFile(path, again) && again != text && out.Parse(again, &badLine)) return ERROR_SUCCESS;
    // Only the very text that failed to parse is moved aside; a file that is gone or differs by
    // now is left alone.
    if (platform::ReadWholeFile(path, again) && again == text) {
        char stamp[32];
        const time_t now = time(nullptr);
        tm t{};
        gmtime_r(&now, &t);
        strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &t);
        // rename replaces an existing target, so the time and the process number keep an earlier
        // damaged copy from being overwritten.
        const std::string aside = path + ".damaged-" + stamp + "-" + std::to_string(getpid());
        // Once moved, the path is free: this call still reports the damage, but the next one finds
        // no file and starts with an empty hive.
        if (rename(path.c_str(), aside.c_str()) == 0)
            std::fprintf(stderr, "lumidor: registry hive %s is damaged (line %zu); kept as %s\n", path.c_str(),
                         badLine, aside.c_str());
        else
            std::fprintf(stderr, "lumidor: registry hive %s is damaged (line %zu) and could not be moved aside: %s\n",
                         path.c_str(), badLine, std::strerror(errno));
    }
    // Parse leaves the keys it read before the bad line in the hive; they are dropped, so that no
    // half-read hive goes out with the error.
    out = RegHive();
    return ERROR_REGISTRY_CORRUPT;
}

// To be called with the writers' lock held, as ModifyHive does; otherwise the save could overwrite
// another process's change.
LONG SaveHive(Hive hive, const RegHive& h) {
    const std::string path = HivePath(hive);
    if (!platform::WriteFileAtomic(path, h.Serialize(), HiveMode(hive))) return FromErrno(errno);
    return ERROR_SUCCESS;
}

// Runs a change of the hive under the writers' lock: load, change, save.
template <class Change>
LONG ModifyHive(Hive hive, Change&& change) {
    const std::string path = HivePath(hive);
    // The lock file lies in the hive's folder, so the folder has to exist before the lock is
    // taken.
    if (!platform::MakeDirs(FolderOf(path), FolderMode(hive))) return FromErrno(errno);
    // Held until the function returns. Without it two processes could load the same hive, and the
    // later save would lose the earlier one's change.
    platform::FileLock lock(path + ".lock");
    if (!lock.locked()) return FromErrno(errno);
    // A writer killed between writing its copy and renaming it into place
    // left the copy behind; under the lock no live writer has one.
    platform::RemoveStaleTemporaries(FolderOf(path), platform::IsAtomicWriteTemporary);
    RegHive h;
    LONG r = LoadHive(hive, h, true);
    // A hive that could not be read must not be saved: h is then empty or incomplete and would
    // replace the user's keys.
    if (r != ERROR_SUCCESS) return r;
    bool changed = false;
    r = change(h, changed);
    // A change that fails is not saved, even if it has altered h, and one that altered nothing
    // leaves the file as it is.
    if (r != ERROR_SUCCESS || !changed) return r;
    return SaveHive(hive, h);
}

// The object's own address is the handle, so it stays unique for as long as the handle table keeps
// the object alive.
LONG NewHandle(const KeyHandle& k, PHKEY out) {
    std::shared_ptr<KeyHandle> h(new (std::nothrow) KeyHandle(k));
    if (!h) return ERROR_NOT_ENOUGH_MEMORY;
    // Taken before the move below, which leaves h empty.
    HKEY handle = reinterpret_cast<HKEY>(h.get());
    platform::handles::Add(handle, Kind::RegistryKey, std::move(h));
    *out = handle;
    return ERROR_SUCCESS;
}

}  // namespace

// Opens a key that exists and creates nothing. The result is cleared first, so that a later
// failure leaves null there. samDesired is only stored; the calls that use the handle test it.
PLATFORM_API LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD /*ulOptions*/, REGSAM samDesired, PHKEY phkResult) {
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    KeyHandle base;
    if (!Resolve(hKey, base)) return ERROR_INVALID_HANDLE;
    std::string path;
    if (!JoinPath(base.path, lpSubKey, path)) return ERROR_BADKEY;
    // A hive's root exists even without a file, so for an empty path the hive is not read at all.
    if (!path.empty()) {
        RegHive h;
        const LONG r = LoadHive(base.hive, h);
        if (r != ERROR_SUCCESS) return r;
        if (!h.Find(path)) return ERROR_FILE_NOT_FOUND;
    }
    return NewHandle(KeyHandle{base.hive, path, samDesired}, phkResult);
}

// Looks for the key first without the lock, so that opening an existing one writes nothing; only a
// missing key goes through ModifyHive, which looks again under the lock.
PLATFORM_API LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD /*Reserved*/, LPSTR /*lpClass*/,
                                  DWORD /*dwOptions*/, REGSAM samDesired, const void* /*lpSecurityAttributes*/,
                                  PHKEY phkResult, LPDWORD lpdwDisposition) {
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    KeyHandle base;
    if (!Resolve(hKey, base)) return ERROR_INVALID_HANDLE;
    std::string path;
    // Unlike in RegOpenKeyExA, an empty path is refused: the root has no node that could be
    // created.
    if (!JoinPath(base.path, lpSubKey, path) || path.empty()) return ERROR_BADKEY;
    bool created = false;
    bool exists = false;
    LONG r = ERROR_SUCCESS;
    {
        // Let go of this reading before the change reads the hive again.
        RegHive current;
        r = LoadHive(base.hive, current);
        exists = r == ERROR_SUCCESS && current.Find(path);
    }
    if (exists) {
        created = false;  // exists: no write needed
    } else {
        // Also reached when the first reading failed. If that reading moved a damaged file aside,
        // the key is now made in a new, empty hive.
        r = ModifyHive(base.hive, [&](RegHive& h, bool& changed) -> LONG {
            // Deeper than the platform's 512 levels, or a name too long.
            if (!h.Create(path, &created)) return ERROR_BADKEY;
            // Another process may have made the key between the two readings. Then created is
            // false, nothing is saved and the caller learns that the key existed.
            changed = created;
            return ERROR_SUCCESS;
        });
        if (r != ERROR_SUCCESS) return r;
    }
    if (lpdwDisposition) *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return NewHandle(KeyHandle{base.hive, path, samDesired}, phkResult);
}

// With lpData null only the type and size are given, so a caller can ask for the size first and
// call again with a buffer.
PLATFORM_API LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD /*lpReserved*/, LPDWORD lpType,
                                   LPBYTE lpData, LPDWORD lpcbData) {
    KeyHandle k;
    if (!Resolve(hKey, k)) return ERROR_INVALID_HANDLE;
    if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
    if (!(k.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    RegHive h;
    const LONG r = LoadHive(k.hive, h);
    if (r != ERROR_SUCCESS) return r;
    RegKeyNode* key = h.Find(k.path);
    // The key was there when the handle was opened, so it has gone from the file since. The root
    // never has a node, and so simply has no values.
    if (!key) return k.path.empty() ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
    RegValue* v = RegHive::FindValue(*key, lpValueName ? lpValueName : "");
    if (!v) return ERROR_FILE_NOT_FOUND;
    std::string data = v->data;
    // Stored without its NUL, returned with it: "abc" needs 4 bytes, an empty string 1.
    if (v->type == REG_SZ) data.push_back('\0');
    if (lpType) *lpType = v->type;
    if (!lpcbData) return ERROR_SUCCESS;
    const DWORD need = static_cast<DWORD>(data.size());
    // Nothing is copied in part: "abc" with a buffer of 3 sets the size to 4 and leaves the buffer
    // as it was. The type has been given already.
    if (lpData && *lpcbData < need) {
        *lpcbData = need;
        return ERROR_MORE_DATA;
    }
    if (lpData) std::memcpy(lpData, data.data(), need);
    *lpcbData = need;
    return ERROR_SUCCESS;
}

PLATFORM_API LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD /*Reserved*/, DWORD dwType, const BYTE* lpData,
                                 DWORD cbData) {
    KeyHandle k;
    if (!Resolve(hKey, k)) return ERROR_INVALID_HANDLE;
    if (!(k.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    if (dwType != REG_SZ && dwType != REG_DWORD && dwType != REG_BINARY) return ERROR_INVALID_PARAMETER;
    if (k.path.empty()) return ERROR_INVALID_PARAMETER;  // values live in keys, not at a hive's root
    // Null data with a count of zero is allowed and makes an empty value, except for a DWORD,
    // which is exactly four bytes.
    if ((dwType == REG_DWORD && cbData != 4) || (cbData && !lpData)) return ERROR_INVALID_PARAMETER;
    std::string data(reinterpret_cast<const char*>(lpData), lpData ? cbData : 0);
    // Callers may count the NUL or not: "abc" given as 3 or as 4 bytes is stored alike. Just one
    // NUL is dropped.
    if (dwType == REG_SZ && !data.empty() && data.back() == '\0') data.pop_back();
    const std::string name = lpValueName ? lpValueName : "";
    return ModifyHive(k.hive, [&](RegHive& h, bool& changed) -> LONG {
        RegKeyNode* key = h.Find(k.path);
        if (!key) return ERROR_KEY_DELETED;
        if (RegValue* v = RegHive::FindValue(*key, name)) {
            // The type may change with the data, but the name keeps the case in which it was first
            // written.
            v->type = dwType;
            v->data = data;
        } else {
            key->values.push_back(RegValue{name, dwType, data});
        }
        // Set even when the new data equals the old, so each successful call writes the file.
        changed = true;
        return ERROR_SUCCESS;
    });
}

PLATFORM_API LONG RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
    KeyHandle k;
    if (!Resolve(hKey, k)) return ERROR_INVALID_HANDLE;
    if (!(k.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    const std::string name = lpValueName ? lpValueName : "";
    return ModifyHive(k.hive, [&](RegHive& h, bool& changed) -> LONG {
        RegKeyNode* key = h.Find(k.path);
        // A root handle ends here too, since Find gives null for the empty path.
        if (!key) return ERROR_FILE_NOT_FOUND;
        for (auto it = key->values.begin(); it != key->values.end(); ++it) {
            if (platform::SameName(it->name, name)) {
                // erase invalidates the iterator, so the loop must be left at once; names are
                // unique within a key, so no second match is missed.
                key->values.erase(it);
                changed = true;
                return ERROR_SUCCESS;
            }
        }
        return ERROR_FILE_NOT_FOUND;
    });
}

PLATFORM_API LONG RegCloseKey(HKEY hKey) {
    // Root keys are not in the handle table; closing one does nothing and it stays usable.
    if (hKey == HKEY_CURRENT_USER || hKey == HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
    if (!platform::handles::Close(hKey, Kind::RegistryKey)) return ERROR_INVALID_HANDLE;
    return ERROR_SUCCESS;
}

// Gives the hive file's path whether or not the file exists. Failure is told by FALSE and the last
// error, not by a returned code as in the other functions.
PLATFORM_API BOOL RegGetHivePathA(HKEY hive, LPSTR lpPath, DWORD cchPath) {
    if ((hive != HKEY_CURRENT_USER && hive != HKEY_LOCAL_MACHINE) || !lpPath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string p = HivePath(hive == HKEY_CURRENT_USER ? Hive::CurrentUser : Hive::LocalMachine);
    // cchPath counts the NUL: a path of 40 characters needs 41.
    if (p.size() + 1 > cchPath) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(lpPath, p.c_str(), p.size() + 1);
    return TRUE;
}
