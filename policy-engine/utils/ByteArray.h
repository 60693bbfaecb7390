// A byte buffer that keeps up to 60 bytes inside the object; longer contents
// live in a heap block. Copyable: copies copy the bytes.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "platform/wintypes.h"
#include "utils/Mixins.h"

namespace Utils {

class ByteArray : public Printable<ByteArray> {
public:
    static constexpr uint32_t kInlineCapacity = 60;

    ByteArray() {}
    // `length` zero bytes.
    explicit ByteArray(uint32_t length);
    // A copy of `length` bytes; a null pointer gives an empty array.
    ByteArray(const BYTE* data, uint32_t length);
    explicit ByteArray(const std::vector<uint8_t>& bytes);
    // The bytes of pairs of hexadecimal digits (platform::HexDecode); empty
    // for text that is not such pairs.
    static ByteArray FromHex(const char* hex);
    ByteArray(const ByteArray& other);
    ByteArray(ByteArray&& other) noexcept;
    virtual ~ByteArray();

    ByteArray& operator=(const ByteArray& other);
    ByteArray& operator=(ByteArray&& other) noexcept;

    // Copies `length` bytes from `data`; a null pointer only sets the length
    // (as Resize does).
    void Set(uint32_t length, const BYTE* data);
    // Changes the length, keeping the common prefix; new bytes are zero.
    void Resize(uint32_t length);
    // As Resize, but the new bytes are left unset: for a caller that writes
    // all of them at once (a large encoding is not zero-filled first).
    void ResizeForOverwrite(uint32_t length);
    void Clear() { Resize(0); }

    // Null when empty.
    BYTE* Data() { return length_ == 0 ? nullptr : storage(); }
    const BYTE* Data() const { return length_ == 0 ? nullptr : storage(); }
    uint32_t Length() const { return length_; }
    bool IsEmpty() const { return length_ == 0; }
    std::vector<uint8_t> ToVector() const;

    bool operator==(const ByteArray& other) const;
    bool operator!=(const ByteArray& other) const { return !(*this == other); }

    // Reverses the byte order in place.
    void Reverse();
    // Two upper-case hexadecimal digits per byte, no separators.
    SmallString ToHex() const;
    void Print(std::ostream& os) const;

private:
    void ChangeLength(uint32_t length, bool zeroNewBytes);
    BYTE* storage() const { return heap_ ? heap_ : const_cast<BYTE*>(inline_); }

    BYTE* heap_ = nullptr;
    uint32_t length_ = 0;
    // Aligned so that a platform structure decoded into the array is aligned.
    alignas(8) BYTE inline_[kInlineCapacity];  // only the bytes in use are set
};

}  // namespace Utils
