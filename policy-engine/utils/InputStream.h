// A readable byte stream: the content that a detached or streamed signature
// check hashes block by block, without holding it in memory twice.
#pragma once

#include <cstdint>

#include "utils/ByteArray.h"
#include "utils/Mixins.h"

namespace Utils {

class InputStream : public NonCopyable<InputStream> {
public:
    virtual ~InputStream() = default;
    // Reads up to `count` bytes into `buffer`: the number read, 0 at the end
    // of the stream, -1 when reading failed.
    virtual int64_t Read(BYTE* buffer, int64_t count) = 0;
};

// The bytes of a byte array (borrowed: it must outlive the stream).
class ByteArrayInputStream : public InputStream {
public:
    explicit ByteArrayInputStream(const ByteArray& bytes) : data_(bytes.Data()), length_(bytes.Length()) {}
    ByteArrayInputStream(const BYTE* data, uint32_t length) : data_(data), length_(data ? length : 0) {}
    int64_t Read(BYTE* buffer, int64_t count) override;

private:
    const BYTE* data_;
    uint32_t length_;
    uint32_t position_ = 0;
};

// The bytes read from an open file descriptor (borrowed: the caller closes
// it), from its current position; reads interrupted by a signal are retried.
class FileInputStream : public InputStream {
public:
    explicit FileInputStream(int fd) : fd_(fd) {}
    int64_t Read(BYTE* buffer, int64_t count) override;

private:
    int fd_;
};

}  // namespace Utils
