// The lock that writers of a folder take and the one its readers take,
// shared between processes and nested within a thread; the mark in the lock
// file that says whether a writer died holding it, and the sweep that it
// spares; and the plain lock on a lock file (see Paths.h).
#include "core/Paths.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

namespace {

// What the lock file holds: "clean" when the last writer gave the lock back
// with the folder holding nothing a killed writer left, "dirty" from the
// moment a writer takes it (and so after a writer that died holding it).
// Anything else (an empty file, a lock file of an older writer) is as
// "dirty". Both marks have one length, so that one is written over the other.
constexpr char kClean[] = "clean\n";
constexpr char kDirty[] = "dirty\n";
constexpr size_t kMarkSize = sizeof kClean - 1;
static_assert(sizeof kDirty == sizeof kClean);

// One per folder that this process has locked; never freed, so a holder's
// pointer stays good. All but `threads` are guarded by `threads`.
struct HeldFolder {
    std::recursive_mutex threads;  // held by the thread that holds the lock
    int depth = 0;
    int fd = -1;
    bool reading = false;    // the hold is a reader's (LOCK_SH)
    bool sweptHere = false;  // this process has swept the folder
    bool clean = false;      // in this writer's hold: nothing a killed writer left is in the folder
};

HeldFolder& Held(const std::string& folder) {
    static std::mutex mu;
    static auto* folders = new std::map<std::string, std::unique_ptr<HeldFolder>>();
    std::lock_guard<std::mutex> g(mu);
    auto& entry = (*folders)[folder];
    if (!entry) entry = std::make_unique<HeldFolder>();
    return *entry;
}

// Opens the lock file and takes it (LOCK_EX or LOCK_SH); -1 with errno set.
int TakeLockFile(const std::string& folder, bool reading) {
    const int fd = open((folder + ".lock").c_str(),
                        (reading ? O_RDONLY : O_RDWR) | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd < 0) return -1;
    while (flock(fd, reading ? LOCK_SH : LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        const int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

// A writer has the lock: whether the last one left the folder clean, and the
// mark turned to "dirty" for as long as this writer holds it. Should the mark
// not be written, the file is emptied, which reads as "dirty" too.
bool TakeMark(int fd) {
    char mark[kMarkSize + 1];
    const ssize_t n = pread(fd, mark, sizeof mark, 0);
    const bool clean = n == (ssize_t)kMarkSize && memcmp(mark, kClean, kMarkSize) == 0;
    if (pwrite(fd, kDirty, kMarkSize, 0) != (ssize_t)kMarkSize || (n > (ssize_t)kMarkSize && ftruncate(fd, kMarkSize) != 0))
        (void)!ftruncate(fd, 0);
    return clean;
}

}  // namespace

bool LockFolder(const std::string& folder) {
    HeldFolder& h = Held(folder);
    h.threads.lock();
    if (h.depth > 0 && h.reading) {
        // Taking the writers' lock would wait on this thread's own reader's lock.
        h.threads.unlock();
        errno = EDEADLK;
        return false;
    }
    if (h.depth == 0) {
        const int fd = TakeLockFile(folder, false);
        if (fd < 0) {
            const int e = errno;
            h.threads.unlock();
            errno = e;
            return false;
        }
        h.fd = fd;
        h.reading = false;
        // A folder this process has not swept yet may hold what a crash left
        // even when its lock file says "clean".
        h.clean = TakeMark(fd) && h.sweptHere;
    }
    ++h.depth;
    return true;
}

bool LockFolderForReading(const std::string& folder) {
    HeldFolder& h = Held(folder);
    h.threads.lock();
    if (h.depth == 0) {
        const int fd = TakeLockFile(folder, true);
        if (fd < 0) {
            const int e = errno;
            h.threads.unlock();
            errno = e;
            return false;
        }
        h.fd = fd;
        h.reading = true;
    }
    ++h.depth;
    return true;
}

void SweepFolder(const std::string& folder, bool (*sweep)(const std::string& folder)) {
    HeldFolder& h = Held(folder);
    if (!h.threads.try_lock()) return;  // not this thread's hold
    if (h.depth > 0 && !h.reading && !h.clean && sweep(folder)) {
        h.clean = true;
        h.sweptHere = true;
    }
    h.threads.unlock();
}

void LeaveForSweep(const std::string& folder) {
    HeldFolder& h = Held(folder);
    if (!h.threads.try_lock()) return;  // not this thread's hold
    if (h.depth > 0 && !h.reading) h.clean = false;
    h.threads.unlock();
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
        // The writer's work is done: the folder is as clean as the hold
        // found it or made it.
        if (!h.reading && h.clean) (void)!pwrite(h.fd, kClean, kMarkSize, 0);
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
