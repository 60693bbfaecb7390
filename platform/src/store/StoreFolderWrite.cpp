// The writing of a store folder: every file written to a temporary file in
// the folder and renamed into place, the props file before the data file (put
// back as it was when the data file fails), and the items' sequence numbers.
#include "store/StoreFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/Paths.h"
#include "platform/wintypes.h"

namespace certstore {

namespace {

// A certificate, CRL or properties file of the folder; what is not a regular
// file (a named pipe, a device, a link) is skipped without waiting on it.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out, size_t limit) {
    return platform::ReadRegularFile(path, out, limit) == platform::ReadStatus::Ok;
}

std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

}  // namespace

uint64_t NextSequence() {
    static std::atomic<uint64_t> last{0};
    uint64_t now = (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    uint64_t prev = last.load();
    uint64_t next;
    do {
        next = std::max(now, prev + 1);
    } while (!last.compare_exchange_weak(prev, next));
    return next;
}

bool WriteFileAtomic(const std::string& path, const uint8_t* data, size_t size, mode_t mode) {
    static std::atomic<uint32_t> counter{0};
    std::random_device rd;
    std::string tmp = path + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1)) + "-" +
                      std::to_string(rd());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        SetLastError(platform::ErrnoToError(errno));
        return false;
    }
    size_t done = 0;
    int err = 0;
    while (done < size) {
        ssize_t w = write(fd, data + done, size - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            err = w < 0 ? errno : EIO;
            break;
        }
        done += (size_t)w;
    }
    if (!err && fsync(fd) != 0) err = errno;
    if (close(fd) != 0 && !err) err = errno;
    if (!err && rename(tmp.c_str(), path.c_str()) != 0) err = errno;
    if (err) {
        if (unlink(tmp.c_str()) != 0 && errno != ENOENT) platform::LeaveForSweep(FolderOf(path));
        SetLastError(platform::ErrnoToError(err));
        return false;
    }
    return true;
}


bool WriteFolderProps(const std::string& folder, bool crl, const std::string& sha1hex, uint64_t seq,
                      const std::map<DWORD, std::vector<uint8_t>>& props) {
    std::string text = PropsText(seq, props);
    return WriteFileAtomic(folder + "/" + sha1hex + PropsExt(crl), (const uint8_t*)text.data(), text.size(), 0600);
}

bool WriteFolderItem(const std::string& folder, bool crl, const std::string& sha1hex,
                     const std::vector<uint8_t>& encoded, uint64_t seq,
                     const std::map<DWORD, std::vector<uint8_t>>& props) {
    std::string propsPath = folder + "/" + sha1hex + PropsExt(crl);
    std::vector<uint8_t> oldProps;
    bool hadProps = ReadWholeFile(propsPath, oldProps, 16u << 20);
    if (!WriteFolderProps(folder, crl, sha1hex, seq, props)) return false;
    if (!WriteFileAtomic(folder + "/" + sha1hex + DataExt(crl), encoded.data(), encoded.size(), 0600)) {
        DWORD err = GetLastError();
        // Put the props file back as it was.
        if (hadProps) WriteFileAtomic(propsPath, oldProps.data(), oldProps.size(), 0600);
        else if (unlink(propsPath.c_str()) != 0 && errno != ENOENT) platform::LeaveForSweep(folder);
        SetLastError(err);
        return false;
    }
    return true;
}

bool RemoveFolderItem(const std::string& folder, bool crl, const std::string& sha1hex) {
    std::string data = folder + "/" + sha1hex + DataExt(crl);
    if (unlink(data.c_str()) != 0 && errno != ENOENT) {
        SetLastError(platform::ErrnoToError(errno));
        return false;
    }
    // A props file that stays is an orphan: the next writer's sweep takes it.
    if (unlink((folder + "/" + sha1hex + PropsExt(crl)).c_str()) != 0 && errno != ENOENT)
        platform::LeaveForSweep(folder);
    return true;
}

}  // namespace certstore
