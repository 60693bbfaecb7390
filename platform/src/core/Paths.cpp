// Places on disk of the layer (XDG base directories, the machine root), the
// safe way to write a file there, and the clearing of what a killed writer
// left behind (see Paths.h).
#include "core/Paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/wintypes.h"

namespace platform {

namespace {

// An unset, empty or relative value comes back empty, so callers fall back instead of depending on
// the working directory.
std::string AbsoluteEnv(const char* name) {
    const char* v = std::getenv(name);
    return (v && v[0] == '/') ? std::string(v) : std::string();
}

}  // namespace

std::string Home() {
    std::string h = AbsoluteEnv("HOME");
    return h.empty() ? std::string("/") : h;
}

std::string UserConfigHome() {
    std::string v = AbsoluteEnv("XDG_CONFIG_HOME");
    return v.empty() ? Home() + "/.config" : v;
}

std::string UserDataHome() {
    std::string v = AbsoluteEnv("XDG_DATA_HOME");
    return v.empty() ? Home() + "/.local/share" : v;
}

std::string MachineRoot() {
    std::string v = AbsoluteEnv("LUMIDOR_MACHINE_ROOT");
    while (v.size() > 1 && v.back() == '/') v.pop_back();
    // "/srv/root//" has become "/srv/root" by now; a bare "/" gives the same empty result as an
    // unset variable.
    return v == "/" ? std::string() : v;
}

// Works from the deepest existing parent down: for /a/b/c with only /a present, the recursion
// stops at /a, then b and c are made in turn.
bool MakeDirs(const std::string& path, unsigned mode) {
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        errno = ENOTDIR;
        return false;
    }
    const auto slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !MakeDirs(path.substr(0, slash), mode)) return false;
    // Another process may create the directory after the stat above, so EEXIST passes and the next
    // stat checks that it really is a directory.
    if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return false;
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

// Writes a temporary beside the target and renames it over, so that readers see either the old
// file or the whole new one. Sharing the folder keeps the rename within one file system.
bool WriteFileAtomic(const std::string& path, std::string_view data, unsigned mode) {
    const auto slash = path.find_last_of('/');
    // "a/b" gives "a", "/b" gives "/" and "b" gives ".".
    const std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash ? slash : 1);
    std::string tmpl = path + ".tmp-XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    const int fd = mkostemp(name.data(), O_CLOEXEC);  // O_EXCL, mode 0600
    if (fd < 0) return false;
    // fchmod ignores the umask, so the file has exactly this mode before it gets its final name.
    bool ok = fchmod(fd, mode) == 0;
    size_t done = 0;
    while (ok && done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (ok) ok = fsync(fd) == 0;
    const int saved = errno;
    if (close(fd) != 0 && ok) ok = false;
    if (ok && rename(name.data(), path.c_str()) == 0) {
        // Syncing the folder makes the rename itself durable. A failure here is ignored, since the
        // new file is already in place.
        const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            fsync(dfd);
            close(dfd);
        }
        return true;
    }
    // A failed rename leaves ok true, so its errno is picked up here, before unlink can change it.
    const int err = ok ? errno : saved;
    unlink(name.data());
    errno = err;
    return false;
}

uint32_t ErrnoToError(int e) {
    switch (e) {
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR: return ERROR_DIRECTORY;
        case ENOSPC:
        case EDQUOT: return ERROR_DISK_FULL;
        case EACCES:
        case EPERM:
        case EROFS: return ERROR_ACCESS_DENIED;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        default: return ERROR_CANTWRITE;
    }
}

bool IsAtomicWriteTemporary(const std::string& name) {
    const size_t at = name.rfind(".tmp-");
    // Five characters for the marker and six for mkostemp's random part: "a.tmp-Ab12Cd" has the
    // marker at 1 and length 12. A name that starts with the marker has no target name and is
    // refused.
    if (at == std::string::npos || at == 0 || name.size() != at + 5 + 6) return false;
    for (size_t i = at + 5; i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

int RemoveStaleTemporaries(const std::string& folder, bool (*isOurs)(const std::string& name),
                           std::vector<std::string>* all) {
    if (all) all->clear();
    DIR* d = opendir(folder.c_str());
    // A missing folder has nothing to remove and counts as success.
    if (!d) return errno == ENOENT ? 0 : -1;
    // Names are gathered first so that nothing is deleted while the folder is being read.
    std::vector<std::string> names;
    while (struct dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        if (isOurs(n)) names.push_back(n);
        // Moving n empties it, so this must come after the copy into names.
        if (all) all->push_back(std::move(n));
    }
    closedir(d);
    int removed = 0;
    for (const std::string& n : names) {
        const std::string path = folder + "/" + n;
        struct stat st {};
        // lstat looks at a link itself, not its target; entries of other users are left alone.
        if (lstat(path.c_str(), &st) != 0 || st.st_uid != geteuid()) continue;
        if (S_ISDIR(st.st_mode)) {
            std::error_code ec;
            // On error remove_all returns the largest unsigned value, which also passes the > 0
            // test, hence the check of ec. A whole tree counts as one removal.
            if (std::filesystem::remove_all(path, ec) > 0 && !ec) ++removed;
        } else if (unlink(path.c_str()) == 0) {
            ++removed;
        }
    }
    return removed;
}

}  // namespace platform
