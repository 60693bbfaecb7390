// What the signing benchmarks share: writing a made signature out whole, so
// that it can be checked after the run.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <string>

#include "platform/wintypes.h"

namespace bench {

// Writes the bytes to the file (created or truncated, 0600); a failed open
// or write leaves what was written so far.
inline void WriteFileWhole(const std::string& path, const BYTE* p, size_t n) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    size_t done = 0;
    while (fd >= 0 && done < n) {
        ssize_t w = write(fd, p + done, n - done);
        if (w <= 0) break;
        done += (size_t)w;
    }
    if (fd >= 0) close(fd);
}

}  // namespace bench
