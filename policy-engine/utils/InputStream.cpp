/*
 * Serves bytes from memory or from a descriptor, rejecting a negative count or a null buffer with
 * a nonzero count.
 */
#include "utils/InputStream.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace Utils {

int64_t ByteArrayInputStream::Read(BYTE* buffer, int64_t count) {
    if (count < 0 || (count > 0 && !buffer)) return -1;
    // Cannot wrap, as position_ never passes length_. With length 10, position 8 and count 5, two
    // bytes are copied and the next call returns 0.
    uint64_t left = length_ - position_;
    uint64_t n = (uint64_t)count < left ? (uint64_t)count : left;
    if (n) memcpy(buffer, data_ + position_, n);
    position_ += (uint32_t)n;
    return (int64_t)n;
}

int64_t FileInputStream::Read(BYTE* buffer, int64_t count) {
    if (count < 0 || (count > 0 && !buffer) || fd_ < 0) return -1;
    for (;;) {
        ssize_t n = read(fd_, buffer, (size_t)count);
        if (n >= 0) return n;
        if (errno != EINTR) return -1;
    }
}

}  // namespace Utils
