// The lock that writers of a folder take, shared between processes and
// nested within a thread, and the plain lock on a lock file (see Paths.h).
#include "core/Paths.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>

namespace platform {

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
