#include "SignatureFile.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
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
    void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) return errno == ENOMEM ? ReadResult::NoMemory : ReadResult::ReadFailed;
    madvise(map, size, MADV_SEQUENTIAL);
    // The pages are read in now, in 20 steps, so that the progress shows the
    // reading and the signing that follows does not wait on the disk.
    // MADV_POPULATE_READ reports a part that cannot be read (the file
    // shrank, an I/O error) as an error instead of a fault on first use.
    const size_t pageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t chunk = size / 20;
    if (chunk < 1) chunk = 1;
    size_t done = 0;
    int percent = 0;
#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#endif
    while (done < size) {
        const size_t end = std::min(size, done + chunk);
        const size_t from = done / pageSize * pageSize;
        if (madvise(static_cast<uint8_t*>(map) + from, end - from, MADV_POPULATE_READ) != 0 && errno != EINVAL) {
            munmap(map, size);
            return ReadResult::ReadFailed;
        }
        done = end;
        percent = std::min(100, percent + 5);
        if (progress) progress(percent);
    }
    out->data_ = static_cast<const uint8_t*>(map);
    out->size_ = static_cast<int64_t>(size);
    return ReadResult::Ok;
}

SaveResult SaveFileAtomically(const QString& path, const uint8_t* data, int64_t length) {
    if (length < 0 || (length > 0 && !data)) return SaveResult::WriteFailed;
    QFileInfo info(path);
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());
    QByteArray tmpl = QFile::encodeName(info.absolutePath() + "/." + info.fileName() + ".XXXXXX");
    int fd = mkostemp(tmpl.data(), O_CLOEXEC);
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
    if (::close(fd) != 0) ok = false;
    if (ok && std::rename(tmpl.constData(), target.constData()) != 0) ok = false;
    if (!ok) {
        ::unlink(tmpl.constData());
        return SaveResult::WriteFailed;
    }
    return SaveResult::Ok;
}

QString LastFourUpper(const QString& name) {
    if (name.size() < 4) return {};
    return name.right(4).toUpper();
}
