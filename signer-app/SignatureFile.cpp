#include "SignatureFile.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

ReadResult ReadWholeFile(const QString& path, uint8_t** buffer, int* length,
                         const std::function<void(int)>& progress) {
    const QByteArray native = QFile::encodeName(path);
    int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return ReadResult::OpenFailed;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return ReadResult::OpenFailed;
    }
    if (st.st_size < 0 || static_cast<int64_t>(st.st_size) > kMaxReadableFile) {
        ::close(fd);
        return ReadResult::TooLarge;
    }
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

SaveResult SaveFileAtomically(const QString& path, const uint8_t* data, int64_t length) {
    if (length < 0 || (length > 0 && !data)) return SaveResult::WriteFailed;
    QFileInfo info(path);
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());
    QByteArray tmpl = QFile::encodeName(info.absolutePath() + "/." + info.fileName() + ".XXXXXX");
    int fd = mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return SaveResult::OpenFailed;
    // mkostemp creates 0600; a signature file is an ordinary document.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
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
