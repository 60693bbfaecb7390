// System stores: a store that is a folder of files (StoreFolder.h), read
// when opened, written under the folder's writers' lock, and the lock and
// the skipped entries as the platform's own calls.
#include "store/StoreItems.h"

#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "core/Paths.h"
#include "platform/store.h"
#include "store/StoreFolder.h"

namespace certstore {

void RefreshFromFolder(Store* s, const uint8_t sha1[20]) {
    if (FindSameCert(s, sha1) >= 0) return;
    FolderItem it;
    if (!LoadFolderItem(s->folder, false, HexUpper(sha1, 20), it)) return;
    CertObject* o = ParseCertificate(it.encoded.data(), it.encoded.size());
    if (!o) return;
    o->props = std::move(it.props);
    o->seq = it.seq;
    Attach(s, o);
    auto at = std::find_if(s->certs.begin(), s->certs.end(), [&](CertObject* c) { return c->seq > o->seq; });
    s->certs.insert(at, o);
}

namespace {

// Reads a system store's certificates (or CRLs) from its folder, in the
// order of addition; a file that does not parse is not shown.
template <typename Obj>
void LoadItems(Store* s) {
    std::vector<std::string> skipped;
    for (FolderItem& it : LoadFolder(s->folder, Items<Obj>::kCrl, &skipped)) {
        Obj* o = Items<Obj>::Parse(it.encoded.data(), it.encoded.size());
        if (!o) continue;
        if constexpr (!Items<Obj>::kCrl) o->props = std::move(it.props);
        o->seq = it.seq;
        Attach(s, o);
        Items<Obj>::List(s).push_back(o);
    }
    // The certificates and the CRLs are read from one folder: a folder that
    // is not read is one line.
    for (std::string& line : skipped)
        if (std::find(s->skipped.begin(), s->skipped.end(), line) == s->skipped.end())
            s->skipped.push_back(std::move(line));
}

}  // namespace

HCERTSTORE OpenSystemStore(DWORD flags, const std::string& name) {
    DWORD location = flags & CERT_SYSTEM_STORE_LOCATION_MASK;
    if (location == 0) location = CERT_SYSTEM_STORE_CURRENT_USER;
    std::string folder;
    if (!SystemStoreFolder(location, name, folder)) return nullptr;
    bool machine = location == CERT_SYSTEM_STORE_LOCAL_MACHINE;
    if (flags & CERT_STORE_OPEN_EXISTING_FLAG) {
        if (access(folder.c_str(), F_OK) != 0) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
    } else if (!(flags & CERT_STORE_READONLY_FLAG) || access(folder.c_str(), F_OK) != 0) {
        if (!EnsureStoreFolder(folder, machine)) return nullptr;
    }
    Store* s = NewStore(Store::Kind::Folder, flags);
    s->folder = folder;
    LoadItems<CertObject>(s);
    LoadItems<CrlObject>(s);
    SetLastError(ERROR_SUCCESS);
    return s;
}

bool Store::PersistProperties(CertObject* o, const std::vector<PropertyChange>& changes) {
    Store* s = this;
    if (s->kind != Store::Kind::Folder) return true;
    // The folder's lock first, then the store's mutex, then the object's
    // (the order of the additions).
    StoreWriteLock folderLock(s->folder);
    if (folderLock.error()) {
        SetLastError(folderLock.error());
        return false;
    }
    const std::string hex = HexUpper(o->sha1, 20);
    // What the folder holds now, which another process may have changed
    // since this one read it: only the changes made here are written over
    // it, so that another process's newer properties (the key of a
    // certificate imported again) are kept, and so is its order of addition.
    // A certificate that another process removed meanwhile gets no
    // properties file of its own.
    FolderItem onDisk;
    if (!FolderItemExists(s->folder, false, hex) || !LoadFolderItem(s->folder, false, hex, onDisk)) {
        SetLastError((DWORD)CRYPT_E_NOT_FOUND);
        return false;
    }
    // Handles are never kept in a file: one found there is not believed.
    for (auto it = onDisk.props.begin(); it != onDisk.props.end();)
        it = PropertyIsVolatile(it->first) ? onDisk.props.erase(it) : std::next(it);
    for (const auto& [id, value] : changes) {
        if (value) onDisk.props[id] = *value;
        else onDisk.props.erase(id);
    }
    if (!WriteFolderProps(s->folder, false, hex, onDisk.seq, onDisk.props)) return false;
    // The object now holds what the folder holds, as a fresh open would read
    // it; what only this process holds (key handles) stays.
    Lock storeLock(s->mu);
    std::lock_guard<std::mutex> lock(o->mu);
    for (auto it = o->props.begin(); it != o->props.end();)
        it = PropertyIsVolatile(it->first) ? std::next(it) : o->props.erase(it);
    o->props.merge(onDisk.props);
    o->seq = onDisk.seq;
    return true;
}

}  // namespace certstore

using namespace certstore;

PLATFORM_API HCERTSTORE CertOpenSystemStoreA(HCRYPTPROV_LEGACY, LPCSTR szSubsystemProtocol) {
    if (!szSubsystemProtocol) {
        SetLastError((DWORD)E_INVALIDARG);
        return nullptr;
    }
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, szSubsystemProtocol);
}

namespace {

bool SystemStoreFolderOf(DWORD flags, LPCSTR name, std::string& folder, bool& machine) {
    DWORD location = flags & CERT_SYSTEM_STORE_LOCATION_MASK;
    if (location == 0) location = CERT_SYSTEM_STORE_CURRENT_USER;
    machine = location == CERT_SYSTEM_STORE_LOCAL_MACHINE;
    if (!name) {
        SetLastError((DWORD)E_INVALIDARG);
        return false;
    }
    return SystemStoreFolder(location, name, folder);
}

}  // namespace

PLATFORM_API BOOL PlatformLockSystemStore(DWORD dwFlags, LPCSTR pszStoreName) {
    std::string folder;
    bool machine = false;
    const bool reading = (dwFlags & CERT_STORE_READONLY_FLAG) != 0;
    if (!SystemStoreFolderOf(dwFlags, pszStoreName, folder, machine)) return FALSE;
    // A reader has nothing to wait for in a store that is not there.
    if (reading ? access(folder.c_str(), F_OK) != 0 : !EnsureStoreFolder(folder, machine)) {
        if (reading) SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    std::string why;
    if (!TrustedStoreFolder(folder, &why)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (!(reading ? platform::LockFolderForReading(folder) : platform::LockFolder(folder))) {
        SetLastError(errno == EACCES || errno == EPERM || errno == EROFS ? ERROR_ACCESS_DENIED : ERROR_CANTWRITE);
        return FALSE;
    }
    if (!reading) platform::SweepFolder(folder, RemoveStaleFiles);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

PLATFORM_API BOOL PlatformUnlockSystemStore(DWORD dwFlags, LPCSTR pszStoreName) {
    std::string folder;
    bool machine = false;
    if (!SystemStoreFolderOf(dwFlags, pszStoreName, folder, machine)) return FALSE;
    platform::UnlockFolder(folder);
    return TRUE;
}

PLATFORM_API LPSTR PlatformStoreSkippedEntries(HCERTSTORE hCertStore) {
    std::shared_ptr<Store> held = StoreFromHandle(hCertStore);
    if (!held) {
        SetLastError((DWORD)E_INVALIDARG);
        return nullptr;
    }
    std::string text;
    {
        Lock lock(held->mu);
        for (const std::string& line : held->skipped) text += line + "\n";
    }
    return platform::SkippedText(text);
}
