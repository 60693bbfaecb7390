// The writers' lock of a store folder, and the clean-up made under it of
// what a writer killed in the middle left: its temporary files, and props
// files whose data file is not there. The clean-up runs when the lock file
// says a writer may have died holding it (platform::SweepFolder), not at
// every write.
#include "store/StoreFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/Paths.h"
#include "platform/wintypes.h"

namespace certstore {

namespace {

bool AllDigits(const std::string& s, size_t from, size_t to) {
    if (from >= to) return false;
    for (size_t i = from; i < to; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// "<SHA1>.<ext>.tmp-<pid>-<counter>-<random>", as WriteFileAtomic names them.
bool IsStoreTemporary(const std::string& name) {
    const size_t at = name.find(".tmp-");
    if (at == std::string::npos || at < 41 || !IsSha1Name(name.substr(0, 40)) || name[40] != '.') return false;
    const std::string ext = name.substr(40, at - 40);
    if (ext != ".cer" && ext != ".props" && ext != ".crl" && ext != ".crlprops") return false;
    const size_t a = name.find('-', at + 5), b = a == std::string::npos ? a : name.find('-', a + 1);
    return b != std::string::npos && AllDigits(name, at + 5, a) && AllDigits(name, a + 1, b) &&
           AllDigits(name, b + 1, name.size());
}

// A writer killed between writing a props file and its data file (or
// between removing the one and the other) leaves a props file alone; seen
// under the folder's lock, it is of no live writer and names nothing.
// `names` is what the folder held.
void RemoveOrphanProps(const std::string& folder, const std::vector<std::string>& names) {
    std::unordered_set<std::string_view> present(names.begin(), names.end());
    for (const std::string& n : names)
        for (bool crl : {false, true}) {
            const std::string ext = PropsExt(crl);
            if (n.size() != 40 + ext.size() || n.compare(40, std::string::npos, ext) != 0 || !IsSha1Name(n.substr(0, 40)))
                continue;
            const std::string data = n.substr(0, 40) + DataExt(crl);
            struct stat st {};
            if (present.count(data) || lstat((folder + "/" + data).c_str(), &st) == 0 || errno != ENOENT) continue;
            const std::string path = folder + "/" + n;
            if (lstat(path.c_str(), &st) == 0 && st.st_uid == geteuid()) unlink(path.c_str());
        }
}

}  // namespace

StoreWriteLock::StoreWriteLock(const std::string& folder) : folder_(folder) {
    std::string why;
    if (!platform::LockFolder(folder)) {
        error_ = platform::ErrnoToError(errno);
        return;
    }
    locked_ = true;
    if (!TrustedStoreFolder(folder, &why)) {
        error_ = ERROR_ACCESS_DENIED;
        return;
    }
    platform::SweepFolder(folder, RemoveStaleFiles);
}

bool RemoveStaleFiles(const std::string& folder) {
    // Every writer of the folder holds the lock while its temporary files
    // exist: those found now are what a writer killed in the middle left.
    // One reading of the folder serves both kinds.
    std::vector<std::string> names;
    if (platform::RemoveStaleTemporaries(folder, IsStoreTemporary, &names) < 0) return false;
    RemoveOrphanProps(folder, names);
    return true;
}

StoreWriteLock::~StoreWriteLock() {
    if (locked_) platform::UnlockFolder(folder_);
}

}  // namespace certstore
