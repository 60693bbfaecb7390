// Reading a regular file whole, never through a link and never waiting on a
// pipe or a device (see Paths.h).
#include "core/Paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace platform {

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

}  // namespace platform
