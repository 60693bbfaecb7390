// The system stores a chain reads.
//
// The anchors (ROOT) and the issuers (CA) of the user and of the machine are
// parsed once and kept while their folders hold the same certificate files.
// A system store writes each certificate as a new file named by its SHA-1 and
// renames it into place, so the names and inode numbers of the ".cer" files
// change whenever a store's certificates do, whichever process wrote them.
#include "chain/ChainShared.h"

#include "store/StoreFolder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <mutex>

namespace platform::chain {

namespace {

// The ".cer" files of a folder with their inode numbers, sorted; "-" when the
// folder cannot be read.
std::string ScanFolder(const std::string& folder) {
    DIR* d = opendir(folder.c_str());
    if (!d) return "-";
    std::vector<std::string> entries;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".cer") == 0)
            entries.push_back(name + ":" + std::to_string(static_cast<unsigned long long>(e->d_ino)));
    }
    closedir(d);
    std::sort(entries.begin(), entries.end());
    std::string sig = "+";
    for (auto& e : entries) sig += e + "/";
    return sig;
}

// ScanFolder's answer, read again only when the folder's status says it may
// have changed. Adding, removing or renaming an entry sets the folder's
// change time to the current time; the last answer is kept only for a
// folder whose change time lies a whole second before the scan that gave
// it began, so a change made during or just after that scan, within the
// same tick of a coarse clock, still shows as a different time.
std::string FolderSignature(const std::string& folder) {
    struct Seen {
        dev_t dev;
        ino_t ino;
        timespec changed, modified;
        std::string signature;
    };
    static std::mutex mu;
    static std::map<std::string, Seen> seen;
    auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0) return "-";  // no folder to read, as ScanFolder would find
    {
        std::lock_guard<std::mutex> lock(mu);
        auto it = seen.find(folder);
        if (it != seen.end() && it->second.dev == st.st_dev && it->second.ino == st.st_ino &&
            same(it->second.changed, st.st_ctim) && same(it->second.modified, st.st_mtim))
            return it->second.signature;
    }
    timespec began{};
    clock_gettime(CLOCK_REALTIME, &began);
    std::string signature = ScanFolder(folder);
    std::lock_guard<std::mutex> lock(mu);
    if (st.st_ctim.tv_sec + 1 < began.tv_sec && st.st_mtim.tv_sec + 1 < began.tv_sec)
        seen[folder] = Seen{st.st_dev, st.st_ino, st.st_ctim, st.st_mtim, signature};
    else
        seen.erase(folder);
    return signature;
}

void LoadFolderCerts(const std::string& folder, std::vector<X509Ptr>& into) {
    for (certstore::FolderItem& it : certstore::LoadFolder(folder, false))
        if (X509Ptr x = ParseCert(it.encoded.data(), static_cast<DWORD>(it.encoded.size()))) into.push_back(std::move(x));
}

// The anchors and issuers for the user's engine (user and machine stores) or
// the machine's (machine stores only), as their folders hold them now; null
// when memory runs out.
std::shared_ptr<const SystemCerts> CurrentSystemChainCerts(bool machineOnly) {
    struct Folders {
        std::vector<std::string> roots, cas;
    } folders;
    for (DWORD location : {CERT_SYSTEM_STORE_CURRENT_USER, CERT_SYSTEM_STORE_LOCAL_MACHINE}) {
        if (machineOnly && location == CERT_SYSTEM_STORE_CURRENT_USER) continue;
        std::string f;
        if (certstore::SystemStoreFolder(location, "ROOT", f)) folders.roots.push_back(f);
        if (certstore::SystemStoreFolder(location, "CA", f)) folders.cas.push_back(f);
    }
    FolderKey key;
    for (auto* list : {&folders.roots, &folders.cas})
        for (auto& f : *list) {
            key.push_back(f);
            key.push_back(FolderSignature(f));
        }

    static std::mutex cacheMutex;
    static std::shared_ptr<const SystemCerts> cache[2];
    std::lock_guard<std::mutex> lock(cacheMutex);
    std::shared_ptr<const SystemCerts>& slot = cache[machineOnly ? 1 : 0];
    if (slot && slot->key == key) return slot;

    auto fresh = std::make_shared<SystemCerts>();
    fresh->key = std::move(key);
    fresh->anchors.reset(X509_STORE_new());
    if (!fresh->anchors) return nullptr;
    for (auto& f : folders.roots) LoadFolderCerts(f, fresh->roots);
    for (auto& r : fresh->roots) X509_STORE_add_cert(fresh->anchors.get(), r.get());  // the store takes its own reference
    for (auto& f : folders.cas) LoadFolderCerts(f, fresh->issuers);
    slot = std::move(fresh);
    return slot;
}

}  // namespace

// The anchors and issuers of a chain: those this thread's run found first
// (the folders are read, and their status checked, once per run), else
// those the folders hold now.
std::shared_ptr<const SystemCerts> SystemChainCerts(bool machineOnly) {
    std::shared_ptr<const SystemCerts>* kept = t_run ? &t_run->system[machineOnly ? 1 : 0] : nullptr;
    if (kept && *kept) return *kept;
    std::shared_ptr<const SystemCerts> found = CurrentSystemChainCerts(machineOnly);
    if (kept) *kept = found;
    return found;
}

}  // namespace platform::chain
