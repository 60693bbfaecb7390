// The reading of a store folder: its certificates or CRLs in order of
// addition, each with its props, from files that are the user's own and that
// no one else may write.
#include "store/StoreFolder.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/Paths.h"

namespace certstore {

namespace {

// A certificate, CRL or properties file of the folder, whose contents are
// believed: what is not a regular file (a named pipe, a device, a link) is
// skipped without waiting on it; one that is not the user's own, or that
// others may write, is reported and skipped.
bool ReadTrustedFile(const std::string& path, std::vector<uint8_t>& out, size_t limit, bool machine,
                     std::vector<std::string>* skipped, struct stat* info = nullptr) {
    struct stat own {};
    struct stat& st = info ? *info : own;
    if (platform::ReadRegularFile(path, out, limit, &st) != platform::ReadStatus::Ok) return false;
    std::string why;
    if (platform::OwnedAndPrivate(st, machine, &why)) return true;
    out.clear();
    platform::ReportUntrusted(path, false, why);
    if (skipped) skipped->push_back(path + ": " + why);
    return false;
}

bool ReadItem(const std::string& folder, bool crl, const std::string& hex, bool machine, FolderItem& it,
              std::vector<std::string>* skipped) {
    const std::string ext = DataExt(crl);
    it.sha1hex = hex;
    // No certificate comes near 16 MiB; revocation lists are capped as
    // downloads are.
    struct stat st {};
    if (!ReadTrustedFile(folder + "/" + hex + ext, it.encoded, crl ? (64u << 20) : (16u << 20), machine, skipped,
                         &st) ||
        it.encoded.empty())
        return false;
    std::vector<uint8_t> props;
    if (ReadTrustedFile(folder + "/" + hex + PropsExt(crl), props, 16u << 20, machine, skipped))
        ParseProps(props, it.seq, it.props);
    if (it.seq == 0) {
        // No order recorded: after every recorded one, by the file's time.
        it.seq = (uint64_t)st.st_mtim.tv_sec * 1000000000ULL + (uint64_t)st.st_mtim.tv_nsec;
        it.seq |= 1ULL << 63;
    }
    return true;
}

}  // namespace

bool LoadFolderItem(const std::string& folder, bool crl, const std::string& sha1hex, FolderItem& item) {
    const bool machine = IsMachineStoreFolder(folder);
    return TrustedStoreFolder(folder) && ReadItem(folder, crl, sha1hex, machine, item, nullptr);
}

bool FolderItemExists(const std::string& folder, bool crl, const std::string& sha1hex) {
    struct stat st {};
    return lstat((folder + "/" + sha1hex + DataExt(crl)).c_str(), &st) == 0;
}

std::vector<FolderItem> LoadFolder(const std::string& folder, bool crl, std::vector<std::string>* skipped) {
    std::vector<FolderItem> items;
    const bool machine = IsMachineStoreFolder(folder);
    std::string why;
    if (!platform::TrustedFolder(folder, machine, &why)) {
        if (skipped) skipped->push_back(folder + ": " + why);
        return items;
    }
    DIR* d = opendir(folder.c_str());
    if (!d) return items;
    std::string ext = DataExt(crl);
    std::vector<std::string> names;
    while (struct dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() == 40 + ext.size() && n.compare(40, ext.size(), ext) == 0 && IsSha1Name(n.substr(0, 40)))
            names.push_back(n.substr(0, 40));
    }
    closedir(d);
    for (const std::string& hex : names) {
        FolderItem it;
        if (ReadItem(folder, crl, hex, machine, it, skipped)) items.push_back(std::move(it));
    }
    std::sort(items.begin(), items.end(), [](const FolderItem& a, const FolderItem& b) {
        return a.seq != b.seq ? a.seq < b.seq : a.sha1hex < b.sha1hex;
    });
    return items;
}

}  // namespace certstore
