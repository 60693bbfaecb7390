/*
 * Manages text that lives either in the inline buffer or in one heap block, with heap_ being
 * non-null exactly in the second case. Copies and assignments go through Assign, which gets its
 * storage from Reserve, then writes the characters, the NUL and length_. Moves take over the heap
 * block or copy the inline bytes, and leave the source empty.
 */
#include "utils/SmallString.h"

#include <cstdio>
#include <cstring>
#include <ostream>

#include "utils/Memory.h"
#include "utils/WideText.h"

namespace Utils {

SmallString::SmallString(const char* text) {
    inline_[0] = 0;
    if (text) *this = text;
}

SmallString::SmallString(std::string_view text) {
    inline_[0] = 0;
    Assign((uint32_t)text.size(), text.data());
}

SmallString::SmallString(const SmallString& other) {
    inline_[0] = 0;
    Assign(other.length_, other.Text());
}

SmallString::SmallString(SmallString&& other) noexcept {
    inline_[0] = 0;
    *this = std::move(other);
}

SmallString::~SmallString() { Release(heap_); }

SmallString& SmallString::operator=(const SmallString& other) {
    if (this != &other) Assign(other.length_, other.Text());
    return *this;
}

SmallString& SmallString::operator=(SmallString&& other) noexcept {
    if (this == &other) return *this;
    Release(heap_);
    heap_ = other.heap_;
    length_ = other.length_;
    // Inline text cannot be taken over by pointer, so it is copied together with its NUL.
    if (!heap_) std::memcpy(inline_, other.inline_, (size_t)length_ + 1);
    // Without this both objects would release the same block.
    other.heap_ = nullptr;
    other.length_ = 0;
    other.inline_[0] = 0;
    return *this;
}

SmallString& SmallString::operator=(const char* text) {
    if (!text) {
        Clear();
        return *this;
    }
    size_t n = std::strlen(text);
    Assign(CheckedCast<uint32_t>(n), text);
    return *this;
}

// Selects the storage but keeps neither the old text nor length_ up to date; the caller must write
// both. A length of 60 stays inline, 61 takes a heap block of 62 bytes.
char* SmallString::Reserve(uint32_t length) {
    if (length <= kInlineCapacity) {
        Release(heap_);
        heap_ = nullptr;
        return inline_;
    }
    // Allocated before the old block is released, so a throwing allocation leaves the string as it
    // was.
    char* block = reinterpret_cast<char*>(Allocate((size_t)length + 1));
    Release(heap_);
    heap_ = block;
    return heap_;
}

void SmallString::Assign(uint32_t length, const char* text) {
    if (length == 0) {
        Clear();
        return;
    }
    // The source may be our own storage: copy it out of the way first.
    std::string copy;
    if (text) copy.assign(text, length);
    char* dst = Reserve(length);
    if (text)
        std::memcpy(dst, copy.data(), length);
    else
        std::memset(dst, 0, length);
    dst[length] = 0;
    length_ = length;
}

void SmallString::AssignWide(const char16_t* text) {
    SmallString converted;
    if (text && *text) WideToMultiByte(text, converted);
    *this = std::move(converted);
}

void SmallString::Format(const char* format, ...) {
    if (!format) return;
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

void SmallString::FormatV(const char* format, va_list args) {
    if (!format) return;
    // The measuring pass consumes its argument list, so it works on a copy and leaves args for the
    // writing pass.
    va_list measure;
    va_copy(measure, args);
    int n = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    // Covers both an empty result and the negative value of a formatting error.
    if (n <= 0) {
        Clear();
        return;
    }
    uint32_t length = (uint32_t)n;
    // Arguments must not point into this string's own text: Reserve may release or switch the
    // storage before the second pass reads them.
    char* dst = Reserve(length);
    std::vsnprintf(dst, (size_t)length + 1, format, args);
    length_ = length;
}

bool SmallString::StartsWith(const char* text) const {
    if (!text) return true;
    size_t n = std::strlen(text);
    return n <= length_ && std::memcmp(data(), text, n) == 0;
}

bool SmallString::operator==(const SmallString& other) const {
    if (length_ != other.length_) return false;
    return length_ == 0 || std::memcmp(data(), other.data(), length_) == 0;
}

bool SmallString::operator==(const char* text) const {
    // A null pointer and "" both equal the empty string.
    if (length_ == 0) return !text || !*text;
    if (!text) return false;
    return std::strlen(text) == length_ && std::memcmp(data(), text, length_) == 0;
}

void SmallString::Clear() {
    Release(heap_);
    heap_ = nullptr;
    length_ = 0;
    inline_[0] = 0;
}

std::ostream& operator<<(std::ostream& os, const SmallString& s) { return os << s.View(); }

}  // namespace Utils
