// Writing signature files: the atomic save through a locked temporary copy
// beside the target, and the name's extension as the wizard compares it.
#include "SignatureFile.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <cctype>
#include <climits>
#include <string>
#include <vector>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The process's umask, read without changing it: setting it to read it back
// would leave other threads creating files without a mask meanwhile.
mode_t CurrentUmask() {
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, f)) found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(f);
        if (found) return static_cast<mode_t>(mask & 0777);
    }
    const mode_t mask = umask(022);
    umask(mask);
    return mask;
}

// Temporary copies of a save are ".NAME.lumidor-XXXXXX" beside the target.
constexpr char kSaveCopyMark[] = ".lumidor-";

bool IsSaveCopyName(const std::string& name) {
    if (name.size() < 1 + 1 + sizeof kSaveCopyMark - 1 + 6 || name[0] != '.') return false;
    const size_t mark = name.size() - 6 - (sizeof kSaveCopyMark - 1);
    if (name.compare(mark, sizeof kSaveCopyMark - 1, kSaveCopyMark) != 0 || mark < 2) return false;
    for (size_t i = name.size() - 6; i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

// Removes the copies that saves killed in the middle left in `folder`. A save
// holds an exclusive flock on its copy from the moment it makes it until the
// copy is renamed or removed, so a copy of ours that can be locked has no
// live writer. Only regular files of the user's are looked at.
void RemoveStaleSaveCopies(const std::string& folder) {
    DIR* d = opendir(folder.c_str());
    if (!d) return;
    std::vector<std::string> names;
    while (struct dirent* e = readdir(d))
        if (IsSaveCopyName(e->d_name)) names.emplace_back(e->d_name);
    closedir(d);
    for (const std::string& n : names) {
        const std::string path = folder + "/" + n;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) continue;
        struct stat held {}, named {};
        if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == geteuid() &&
            flock(fd, LOCK_EX | LOCK_NB) == 0 && lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
            named.st_ino == held.st_ino)
            ::unlink(path.c_str());
        ::close(fd);  // releases the lock
    }
}

// The file that a save onto `path` writes: `path` itself, or the final
// target of the symbolic links it names (a link is written through, as
// editors do, and stays a link). False for a loop of links.
bool SaveTarget(const std::string& path, std::string& target) {
    target = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        std::vector<char> buf(PATH_MAX + 1);
        const ssize_t n = readlink(target.c_str(), buf.data(), buf.size() - 1);
        if (n <= 0) return false;
        std::string to(buf.data(), static_cast<size_t>(n));
        if (to[0] != '/') {
            const auto slash = target.find_last_of('/');
            to = (slash == std::string::npos ? std::string(".") : target.substr(0, slash ? slash : 1)) + "/" + to;
        }
        target = to;
    }
    return false;
}

}  // namespace

SaveResult SaveFileAtomically(const QString& path, const uint8_t* data, int64_t length) {
    if (length < 0 || (length > 0 && !data)) return SaveResult::WriteFailed;
    QFileInfo info(path);
    std::string resolved;
    if (!SaveTarget(QFile::encodeName(info.absoluteFilePath()).toStdString(), resolved)) return SaveResult::OpenFailed;
    const QByteArray target = QByteArray::fromStdString(resolved);
    const auto slash = resolved.find_last_of('/');
    const std::string folder = resolved.substr(0, slash ? slash : 1), name = resolved.substr(slash + 1);
    RemoveStaleSaveCopies(folder);
    QByteArray tmpl;
    int fd = -1;
    // The copy is locked for as long as it exists (RemoveStaleSaveCopies); a
    // copy that another save removed before the lock was taken is made again.
    for (int attempt = 0; attempt < 5 && fd < 0; ++attempt) {
        tmpl = QByteArray::fromStdString(folder + "/." + name + kSaveCopyMark + "XXXXXX");
        fd = mkostemp(tmpl.data(), O_CLOEXEC);
        if (fd < 0) return SaveResult::OpenFailed;
        struct stat held {}, named {};
        if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &held) != 0 || lstat(tmpl.constData(), &named) != 0 ||
            held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0) return SaveResult::OpenFailed;
    // mkostemp creates 0600. A file that is replaced keeps its mode, and its
    // owner and group where the user may give them; a new file is an
    // ordinary document (0666 less the umask).
    struct stat old {};
    if (::stat(target.constData(), &old) == 0 && S_ISREG(old.st_mode)) {
        if (old.st_uid != geteuid() || old.st_gid != getegid()) {
            // Owner and group, else the group alone (a user may keep the
            // group without being able to give the file to another owner);
            // else the new file stays the user's.
            (void)(fchown(fd, old.st_uid, old.st_gid) == 0 || fchown(fd, (uid_t)-1, old.st_gid) == 0);
        }
        fchmod(fd, old.st_mode & 07777);
    } else {
        fchmod(fd, 0666 & ~CurrentUmask());
    }
    int64_t written = 0;
    bool ok = true;
    while (written < length) {
        ssize_t n = ::write(fd, data + written, static_cast<size_t>(length - written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        written += n;
    }
    if (ok && fsync(fd) != 0) ok = false;
    // The copy stays open, and so locked, until it is renamed or removed.
    if (ok && std::rename(tmpl.constData(), target.constData()) != 0) ok = false;
    if (!ok) ::unlink(tmpl.constData());
    ::close(fd);  // after fsync, what close could report has been seen
    if (!ok) return SaveResult::WriteFailed;
    return SaveResult::Ok;
}

QString LastFourUpper(const QString& name) {
    if (name.size() < 4) return {};
    return name.right(4).toUpper();
}
