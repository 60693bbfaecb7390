/*
 * Holds a run of bytes either in the object or in one heap block; storage() picks the place, and a
 * null heap_ means the inline buffer. Set and ChangeLength keep one rule between them: up to 60
 * bytes sit inline, more sit on the heap. A change of length can therefore move the bytes, and a
 * pointer taken from Data() must not be used after it.
 */
#include "utils/ByteArray.h"

#include <algorithm>
#include <cstring>
#include <ostream>

#include "utils/Memory.h"
#include "platform/strings.h"

namespace Utils {

ByteArray::ByteArray(uint32_t length) { Resize(length); }

ByteArray::ByteArray(const BYTE* data, uint32_t length) {
    if (data) Set(length, data);
}

ByteArray::ByteArray(const std::vector<uint8_t>& bytes) {
    Set(CheckedCast<uint32_t>(bytes.size()), bytes.data());
}

ByteArray ByteArray::FromHex(const char* hex) {
    std::vector<uint8_t> bytes;
    platform::HexDecode(hex ? hex : "", bytes);
    return ByteArray(bytes);
}

ByteArray::ByteArray(const ByteArray& other) { Set(other.length_, other.Data()); }

// The member initializers in the class run first, so the assignment finds a null heap_ and a zero
// length to replace.
ByteArray::ByteArray(ByteArray&& other) noexcept { *this = std::move(other); }

ByteArray::~ByteArray() { Release(heap_); }

ByteArray& ByteArray::operator=(const ByteArray& other) {
    if (this != &other) Set(other.length_, other.Data());
    return *this;
}

ByteArray& ByteArray::operator=(ByteArray&& other) noexcept {
    if (this == &other) return *this;
    Release(heap_);
    heap_ = other.heap_;
    length_ = other.length_;
    // A heap block changes hands by its pointer alone, but inline bytes live in the other object
    // and must be copied.
    if (!heap_ && length_) std::memcpy(inline_, other.inline_, length_);
    other.heap_ = nullptr;
    other.length_ = 0;
    return *this;
}

void ByteArray::Resize(uint32_t length) { ChangeLength(length, true); }

void ByteArray::ResizeForOverwrite(uint32_t length) { ChangeLength(length, false); }

void ByteArray::ChangeLength(uint32_t length, bool zeroNewBytes) {
    if (length == length_) return;
    if (length <= kInlineCapacity) {
        if (heap_) {
            std::memcpy(inline_, heap_, length);
            Release(heap_);
            heap_ = nullptr;
        } else if (length > length_) {
            // Inline bytes are always set: they are few.
            std::memset(inline_ + length_, 0, length - length_);
        }
        length_ = length;
        return;
    }
    // Only the current length is remembered, not the size of the block. Going from 100 to 80 keeps
    // the block; going back to 100 then allocates a new one.
    if (heap_ && length <= length_) {
        // Reuse the block.
        length_ = length;
        return;
    }
    BYTE* block = static_cast<BYTE*>(Allocate(length));
    uint32_t keep = std::min(length, length_);
    // From 40 to 100 bytes, keep is 40 and the 60 bytes after it are zeroed or left unset.
    // storage() still reads the old place here, so the old block is released only after this copy.
    if (keep) std::memcpy(block, storage(), keep);
    if (zeroNewBytes) std::memset(block + keep, 0, length - keep);
    Release(heap_);
    heap_ = block;
    length_ = length;
}

void ByteArray::Set(uint32_t length, const BYTE* data) {
    if (!data) {
        Resize(length);
        return;
    }
    // `data` may point into our own storage.
    if (length > 0 && data >= storage() && data < storage() + std::max(length_, kInlineCapacity)) {
        // The steps below may release or overwrite the storage that the source points into, so the
        // bytes are first copied to a separate object.
        ByteArray copy(data, length);
        *this = std::move(copy);
        return;
    }
    // The old contents are dropped up front unless the present block can be reused, which spares
    // ChangeLength from copying bytes that are about to be overwritten.
    if (length <= kInlineCapacity || !(heap_ && length <= length_)) {
        Release(heap_);
        heap_ = nullptr;
        length_ = 0;
        if (length > kInlineCapacity) {
            // A new block that the copy fills whole: not zeroed first.
            heap_ = static_cast<BYTE*>(Allocate(length));
            length_ = length;
            std::memcpy(heap_, data, length);
            return;
        }
    }
    Resize(length);
    if (length) std::memcpy(storage(), data, length);
}

std::vector<uint8_t> ByteArray::ToVector() const {
    const BYTE* p = Data();
    return p ? std::vector<uint8_t>(p, p + length_) : std::vector<uint8_t>();
}

bool ByteArray::operator==(const ByteArray& other) const {
    if (length_ != other.length_) return false;
    return length_ == 0 || std::memcmp(storage(), other.storage(), length_) == 0;
}

void ByteArray::Reverse() {
    if (length_) std::reverse(storage(), storage() + length_);
}

SmallString ByteArray::ToHex() const {
    SmallString out;
    if (length_ == 0) return out;
    const std::string text = platform::HexUpper(storage(), length_);
    out.Assign(CheckedCast<uint32_t>(text.size()), text.data());
    return out;
}

void ByteArray::Print(std::ostream& os) const { os << ToHex().View(); }

}  // namespace Utils
