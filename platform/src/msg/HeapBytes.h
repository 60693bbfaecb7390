// A growable byte buffer in a block of the run-time heap (malloc), so that
// a message's bytes can be handed to a caller who frees them with free()
// instead of being copied for it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace platform::msg {

class HeapBytes {
public:
    HeapBytes() = default;
    HeapBytes(const uint8_t* p, size_t n) { Append(p, n); }
    HeapBytes(const HeapBytes& o) : HeapBytes(o.data_, o.size_) {}
    HeapBytes(HeapBytes&& o) noexcept
        : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)), cap_(std::exchange(o.cap_, 0)) {}
    HeapBytes& operator=(const HeapBytes& o) {
        if (this != &o) {
            HeapBytes copy(o);
            *this = std::move(copy);
        }
        return *this;
    }
    HeapBytes& operator=(HeapBytes&& o) noexcept {
        if (this != &o) {
            std::free(data_);
            data_ = std::exchange(o.data_, nullptr);
            size_ = std::exchange(o.size_, 0);
            cap_ = std::exchange(o.cap_, 0);
        }
        return *this;
    }
    ~HeapBytes() { std::free(data_); }

    const uint8_t* data() const { return data_; }
    uint8_t* data() { return data_; }
    size_t size() const { return size_; }
    size_t capacity() const { return cap_; }
    bool empty() const { return size_ == 0; }
    const uint8_t& operator[](size_t i) const { return data_[i]; }
    const uint8_t* begin() const { return data_; }
    const uint8_t* end() const { return data_ + size_; }

    // Room for n bytes in all; throws std::bad_alloc when it cannot be had
    // (the bytes held stay as they were).
    void reserve(size_t n) {
        if (n <= cap_) return;
        void* p = std::realloc(data_, n);
        if (!p) throw std::bad_alloc();
        data_ = static_cast<uint8_t*>(p);
        cap_ = n;
    }
    // Appends n bytes, growing the room by half again when it runs out.
    void Append(const uint8_t* p, size_t n) {
        if (n == 0) return;
        if (n > cap_ - size_) reserve(std::max(size_ + n, cap_ + cap_ / 2));
        std::memcpy(data_ + size_, p, n);
        size_ += n;
    }
    void clear() { size_ = 0; }

    // The block and its length, which the caller now owns and frees with
    // free(); the buffer is left empty. A buffer with no bytes gives a block
    // of one byte, so that the caller always gets one.
    uint8_t* Release(size_t* n) {
        *n = size_;
        uint8_t* p = data_;
        if (!p) {
            p = static_cast<uint8_t*>(std::malloc(1));
            if (!p) throw std::bad_alloc();
        }
        data_ = nullptr;
        size_ = cap_ = 0;
        return p;
    }

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t cap_ = 0;
};

}  // namespace platform::msg
