#include "core/Paths.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <dirent.h>
#include <filesystem>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/winbase.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace platform {

namespace {

std::string AbsoluteEnv(const char* name) {
    const char* v = std::getenv(name);
    return (v && v[0] == '/') ? std::string(v) : std::string();
}

std::string Home() {
    std::string h = AbsoluteEnv("HOME");
    return h.empty() ? std::string("/") : h;
}

}  // namespace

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
    return v == "/" ? std::string() : v;
}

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
    if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return false;
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

bool WriteFileAtomic(const std::string& path, std::string_view data, unsigned mode) {
    const auto slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash ? slash : 1);
    std::string tmpl = path + ".tmp-XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    const int fd = mkostemp(name.data(), O_CLOEXEC);  // O_EXCL, mode 0600
    if (fd < 0) return false;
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
    if (ok) ok = fsync(fd) == 0;
    const int saved = errno;
    if (close(fd) != 0 && ok) ok = false;
    if (ok && rename(name.data(), path.c_str()) == 0) {
        const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            fsync(dfd);
            close(dfd);
        }
        return true;
    }
    const int err = ok ? errno : saved;
    unlink(name.data());
    errno = err;
    return false;
}

namespace {

// Each path that is not a regular file is reported once per process.
void ReportNotRegular(const std::string& path, const char* why) {
    static std::mutex lock;
    static std::set<std::string> reported;
    std::lock_guard<std::mutex> g(lock);
    if (reported.size() < 1000 && reported.insert(path).second)
        std::fprintf(stderr, "lumidor: %s is %s; skipped\n", path.c_str(), why);
}

}  // namespace

ReadStatus ReadRegularFile(const std::string& path, std::vector<uint8_t>& out, size_t limit, struct stat* info) {
    out.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int e = errno;
        if (e == ELOOP) {
            ReportNotRegular(path, "a link");
            errno = EINVAL;
            return ReadStatus::NotRegular;
        }
        errno = e;
        return e == ENOENT || e == ENOTDIR ? ReadStatus::Missing : ReadStatus::Failed;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        const int e = errno;
        close(fd);
        errno = e;
        return ReadStatus::Failed;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        ReportNotRegular(path, "not a regular file");
        errno = EINVAL;
        return ReadStatus::NotRegular;
    }
    if (info) *info = st;
    if (static_cast<uint64_t>(st.st_size) > limit) {
        close(fd);
        errno = EFBIG;
        return ReadStatus::TooLarge;
    }
    // A regular file never blocks; reading stops at the limit even when the
    // file grows meanwhile.
    out.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    for (;;) {
        if (got == out.size()) {
            if (out.size() >= limit) break;
            out.resize(std::min(limit, out.size() + 8192));
        }
        const ssize_t n = read(fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int e = errno;
            close(fd);
            out.clear();
            errno = e;
            return ReadStatus::Failed;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    out.resize(got);
    return ReadStatus::Ok;
}

bool ReadWholeFile(const std::string& path, std::string& out) {
    out.clear();
    std::vector<uint8_t> bytes;
    // No hive or text file of the layer comes near this size.
    if (ReadRegularFile(path, bytes, size_t{256} << 20) != ReadStatus::Ok) return false;
    out.assign(bytes.begin(), bytes.end());
    return true;
}

bool OwnedAndPrivate(const struct stat& st, bool rootOk, std::string* why) {
    const char* reason = nullptr;
    if (st.st_uid != geteuid() && !(rootOk && st.st_uid == 0))
        reason = "pertence a outro usuário";
    else if (st.st_mode & (S_IWGRP | S_IWOTH))
        reason = "outros usuários têm permissão de gravar";
    if (reason && why) *why = reason;
    return reason == nullptr;
}

char* SkippedText(const std::string& lines) {
    if (lines.empty()) return nullptr;
    char* block = static_cast<char*>(std::malloc(lines.size() + 1));
    if (!block) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::memcpy(block, lines.c_str(), lines.size() + 1);
    return block;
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

void ReportUntrusted(const std::string& path, bool folder, const std::string& why) {
    static std::mutex lock;
    static std::set<std::string> reported;
    std::lock_guard<std::mutex> g(lock);
    if (reported.size() < 1000 && reported.insert(path).second)
        std::fprintf(stderr, folder ? "lumidor: a pasta %s não foi lida: %s.\n" : "lumidor: o arquivo %s não foi lido: %s.\n",
                     path.c_str(), why.c_str());
}

bool OwnedAndSecret(const struct stat& st, bool rootOk, std::string* why) {
    if (!OwnedAndPrivate(st, rootOk, why)) return false;
    if (st.st_mode & (S_IRWXG | S_IRWXO)) {
        if (why) *why = "outros usuários têm permissão de ler";
        return false;
    }
    return true;
}

namespace {

std::string ParentOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

// One walk of SecurePath from `path` up. `target` is set when `path` is what
// a link points to, so that a reason about it names it.
bool SecureWalk(std::string path, bool rootOk, bool target, int depth, std::string& why) {
    if (depth > 16) {
        why = "há links demais no caminho";
        return false;
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.empty() || path[0] != '/') {
        // Not absolute: only the thing itself can be judged.
        struct stat st {};
        return stat(path.c_str(), &st) != 0 || OwnedAndPrivate(st, rootOk, &why);
    }
    struct stat home {};
    const bool haveHome = stat(Home().c_str(), &home) == 0 && S_ISDIR(home.st_mode);
    const uid_t me = geteuid();
    bool leaf = true;
    std::string cur = path;
    for (int steps = 0; steps < 4096; ++steps) {
        struct stat st {};
        if (lstat(cur.c_str(), &st) == 0) {
            if (S_ISLNK(st.st_mode)) {
                if (st.st_uid != me && st.st_uid != 0) {
                    why = leaf && !target ? std::string("é um link de outro usuário")
                                          : "o link " + cur + ", no caminho, pertence a outro usuário";
                    return false;
                }
                std::vector<char> buf(PATH_MAX + 1);
                const ssize_t n = readlink(cur.c_str(), buf.data(), buf.size() - 1);
                if (n > 0) {
                    std::string to(buf.data(), static_cast<size_t>(n));
                    if (to[0] != '/') to = ParentOf(cur) + "/" + to;
                    std::string inner;
                    if (!SecureWalk(to, leaf ? rootOk : true, true, depth + 1, inner)) {
                        why = inner;
                        return false;
                    }
                }
            } else {
                std::string reason;
                bool ok;
                if (leaf) {
                    ok = OwnedAndPrivate(st, rootOk, &reason);
                } else if (st.st_uid != me && st.st_uid != 0) {
                    ok = false;
                    reason = "pertence a outro usuário";
                } else {
                    // root's sticky folders (/tmp): no one else can rename or
                    // remove what is inside.
                    ok = !(st.st_mode & (S_IWGRP | S_IWOTH)) ||
                         (st.st_uid == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX));
                    reason = "outros usuários têm permissão de gravar";
                }
                if (!ok) {
                    if (leaf && !target)
                        why = reason;
                    else if (leaf)
                        why = "o destino do link, " + cur + ", " + reason;
                    else if (reason[0] == 'p')
                        why = "a pasta " + cur + ", que a contém, " + reason;
                    else
                        why = reason + " na pasta " + cur + ", que a contém";
                    return false;
                }
                if (haveHome && S_ISDIR(st.st_mode) && st.st_dev == home.st_dev && st.st_ino == home.st_ino)
                    return true;
            }
        }
        if (cur == "/") return true;
        cur = ParentOf(cur);
        leaf = false;
    }
    return true;
}

}  // namespace

bool SecurePath(const std::string& path, bool rootOk, std::string* why) {
    std::string reason;
    if (SecureWalk(path, rootOk, false, 0, reason)) return true;
    if (why) *why = reason;
    return false;
}

bool TrustedFolder(const std::string& folder, bool rootOk, std::string* why) {
    std::string reason;
    if (SecurePath(folder, rootOk, &reason)) return true;
    ReportUntrusted(folder, true, reason);
    if (why) *why = reason;
    return false;
}

bool IsAtomicWriteTemporary(const std::string& name) {
    const size_t at = name.rfind(".tmp-");
    if (at == std::string::npos || at == 0 || name.size() != at + 5 + 6) return false;
    for (size_t i = at + 5; i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

int RemoveStaleTemporaries(const std::string& folder, bool (*isOurs)(const std::string& name)) {
    DIR* d = opendir(folder.c_str());
    if (!d) return 0;
    std::vector<std::string> names;
    while (struct dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != ".." && isOurs(n)) names.push_back(n);
    }
    closedir(d);
    int removed = 0;
    for (const std::string& n : names) {
        const std::string path = folder + "/" + n;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || st.st_uid != geteuid()) continue;
        if (S_ISDIR(st.st_mode)) {
            std::error_code ec;
            if (std::filesystem::remove_all(path, ec) > 0 && !ec) ++removed;
        } else if (unlink(path.c_str()) == 0) {
            ++removed;
        }
    }
    return removed;
}

namespace {

// One per folder that this process has locked; never freed, so a holder's
// pointer stays good.
struct HeldFolder {
    std::recursive_mutex threads;  // held by the thread that holds the lock
    int depth = 0;                 // guarded by `threads`
    int fd = -1;
};

HeldFolder& Held(const std::string& folder) {
    static std::mutex mu;
    static auto* folders = new std::map<std::string, std::unique_ptr<HeldFolder>>();
    std::lock_guard<std::mutex> g(mu);
    auto& entry = (*folders)[folder];
    if (!entry) entry = std::make_unique<HeldFolder>();
    return *entry;
}

}  // namespace

bool LockFolder(const std::string& folder) {
    HeldFolder& h = Held(folder);
    h.threads.lock();
    if (h.depth == 0) {
        const int fd = open((folder + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
        if (fd < 0) {
            const int e = errno;
            h.threads.unlock();
            errno = e;
            return false;
        }
        while (flock(fd, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            close(fd);
            h.threads.unlock();
            errno = e;
            return false;
        }
        h.fd = fd;
    }
    ++h.depth;
    return true;
}

void UnlockFolder(const std::string& folder) {
    HeldFolder& h = Held(folder);
    // Another thread's hold is not ours to undo. When try_lock succeeds this
    // thread holds the lock already (the mutex is recursive) or no one does
    // (depth 0).
    if (!h.threads.try_lock()) return;
    if (h.depth == 0) {
        h.threads.unlock();
        return;
    }
    if (--h.depth == 0) {
        close(h.fd);  // closing releases the lock
        h.fd = -1;
    }
    h.threads.unlock();  // the try_lock above
    h.threads.unlock();  // the LockFolder being undone
}

FileLock::FileLock(const std::string& lockPath) {
    fd_ = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) return;
    while (flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            close(fd_);
            fd_ = -1;
            return;
        }
    }
}

FileLock::~FileLock() {
    if (fd_ >= 0) close(fd_);  // closing releases the lock
}

}  // namespace platform
