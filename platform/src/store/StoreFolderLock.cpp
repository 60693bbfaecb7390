// The writers' lock of a store folder, and the clean-up made under it of
// what a writer killed in the middle left: its temporary files, and props
// files whose data file is not there.
#include "store/StoreFolder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "core/Paths.h"
#include "platform/certstore.h"
#include "store/StoreFolderShared.h"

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
void RemoveOrphanProps(const std::string& folder) {
    DIR* d = opendir(folder.c_str());
    if (!d) return;
    std::vector<std::pair<std::string, bool>> props;  // name, crl
    while (struct dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        for (bool crl : {false, true}) {
            const std::string ext = PropsExt(crl);
            if (n.size() == 40 + ext.size() && n.compare(40, std::string::npos, ext) == 0 && IsSha1Name(n.substr(0, 40)))
                props.emplace_back(n.substr(0, 40), crl);
        }
    }
    closedir(d);
    for (const auto& [hex, crl] : props) {
        struct stat st {};
        const std::string data = folder + "/" + hex + DataExt(crl);
        if (lstat(data.c_str(), &st) != 0 && errno == ENOENT) {
            const std::string path = folder + "/" + hex + PropsExt(crl);
            if (lstat(path.c_str(), &st) == 0 && st.st_uid == geteuid()) unlink(path.c_str());
        }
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
    RemoveStaleFiles(folder);
}

void RemoveStaleFiles(const std::string& folder) {
    // Every writer of the folder holds the lock while its temporary files
    // exist: those found now are what a writer killed in the middle left.
    platform::RemoveStaleTemporaries(folder, IsStoreTemporary);
    RemoveOrphanProps(folder);
}

StoreWriteLock::~StoreWriteLock() {
    if (locked_) platform::UnlockFolder(folder_);
}

}  // namespace certstore
