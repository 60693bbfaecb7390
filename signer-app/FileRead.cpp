// Reading the files the wizard works on: whole into a zeroed block, or into
// memory of the process's own (MappedFile), in 20 steps with progress.
#include "SignatureFile.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opens a regular file for reading whose size the readers accept; on
// success the caller owns fd.
ReadResult OpenReadable(const QString& path, int* fd, struct stat* st) {
    const QByteArray native = QFile::encodeName(path);
    *fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (*fd < 0) return ReadResult::OpenFailed;
    ReadResult r = ReadResult::Ok;
    if (fstat(*fd, st) != 0 || !S_ISREG(st->st_mode)) {
        r = ReadResult::OpenFailed;
    } else if (st->st_size < 0 || static_cast<int64_t>(st->st_size) > kMaxReadableFile) {
        r = ReadResult::TooLarge;
    }
    if (r != ReadResult::Ok) {
        ::close(*fd);
        *fd = -1;
    }
    return r;
}

}  // namespace

ReadResult ReadWholeFile(const QString& path, uint8_t** buffer, int* length,
                         const std::function<void(int)>& progress) {
    int fd = -1;
    struct stat st {};
    if (ReadResult r = OpenReadable(path, &fd, &st); r != ReadResult::Ok) return r;
    const size_t size = static_cast<size_t>(st.st_size);
    auto* block = static_cast<uint8_t*>(std::calloc(size + 1, 1));
    if (!block) {
        ::close(fd);
        return ReadResult::NoMemory;
    }
    size_t chunk = size / 20;
    if (chunk < 1) chunk = 1;
    size_t done = 0;
    int percent = 0;
    while (done < size) {
        const size_t want = std::min(chunk, size - done);
        size_t got = 0;
        while (got < want) {
            ssize_t n = ::read(fd, block + done + got, want - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {  // an error, or the file shrank under us
                std::free(block);
                ::close(fd);
                return ReadResult::ReadFailed;
            }
            got += static_cast<size_t>(n);
        }
        done += got;
        percent = std::min(100, percent + 5);
        if (progress) progress(percent);
    }
    ::close(fd);
    *buffer = block;
    *length = static_cast<int>(size);
    return ReadResult::Ok;
}

void MappedFile::Release() {
    if (data_ && size_ > 0) munmap(const_cast<uint8_t*>(data_), static_cast<size_t>(size_));
    data_ = nullptr;
    size_ = 0;
}

bool MappedFile::SameAsOnDisk(const QString& path) const {
    struct stat st {};
    const QByteArray native = QFile::encodeName(path);
    if (::stat(native.constData(), &st) != 0) return false;
    return static_cast<uint64_t>(st.st_dev) == device_ && static_cast<uint64_t>(st.st_ino) == inode_ &&
           static_cast<int64_t>(st.st_size) == size_ && st.st_mtim.tv_sec == mtimeSec_ &&
           st.st_mtim.tv_nsec == mtimeNsec_;
}

ReadResult MapWholeFile(const QString& path, MappedFile* out, const std::function<void(int)>& progress) {
    out->Release();
    int fd = -1;
    struct stat st {};
    if (ReadResult r = OpenReadable(path, &fd, &st); r != ReadResult::Ok) return r;
    const size_t size = static_cast<size_t>(st.st_size);
    out->path_ = path;
    out->device_ = st.st_dev;
    out->inode_ = st.st_ino;
    out->mtimeSec_ = st.st_mtim.tv_sec;
    out->mtimeNsec_ = st.st_mtim.tv_nsec;
    if (size == 0) {  // nothing to read: no chunk, no step, as when reading
        ::close(fd);
        return ReadResult::Ok;
    }
    // The file is read into memory of the process's own, not mapped: pages
    // of a mapped file that another program truncates meanwhile kill the
    // process (SIGBUS) when they are touched, at any later moment of the
    // signing. The memory is an anonymous mapping, so that it goes back to
    // the system whole when released.
    void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) {
        ::close(fd);
        return ReadResult::NoMemory;
    }
    auto* bytes = static_cast<uint8_t*>(map);
    size_t chunk = size / 20;
    if (chunk < 1) chunk = 1;
    size_t done = 0;
    int percent = 0;
    bool ok = true;
    while (ok && done < size) {
        const size_t end = std::min(size, done + chunk);
        while (done < end) {
            const ssize_t n = ::read(fd, bytes + done, end - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {  // an error, or the file shrank while it was read
                ok = false;
                break;
            }
            done += static_cast<size_t>(n);
        }
        if (!ok) break;
        percent = std::min(100, percent + 5);
        if (progress) progress(percent);
    }
    // A file that was written meanwhile is not the file that was read.
    struct stat now {};
    if (ok && (fstat(fd, &now) != 0 || now.st_size != st.st_size || now.st_mtim.tv_sec != st.st_mtim.tv_sec ||
               now.st_mtim.tv_nsec != st.st_mtim.tv_nsec))
        ok = false;
    ::close(fd);
    if (!ok) {
        munmap(map, size);
        return ReadResult::ReadFailed;
    }
    mprotect(map, size, PROT_READ);
    out->data_ = bytes;
    out->size_ = static_cast<int64_t>(size);
    return ReadResult::Ok;
}
