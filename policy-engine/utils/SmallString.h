// An 8-bit, NUL-terminated string that keeps up to 60 characters inside the
// object. The text pointer of an empty string is null.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace Utils {

class SmallString {
public:
    static constexpr uint32_t kInlineCapacity = 60;

    SmallString() { inline_[0] = 0; }
    SmallString(const char* text);  // NOLINT: implicit from a text, null gives empty
    explicit SmallString(std::string_view text);
    SmallString(const SmallString& other);
    SmallString(SmallString&& other) noexcept;
    ~SmallString();

    SmallString& operator=(const SmallString& other);
    SmallString& operator=(SmallString&& other) noexcept;
    SmallString& operator=(const char* text);

    // Copies `length` bytes and adds the NUL; a null pointer only sets the
    // length (the new characters are NUL bytes).
    void Assign(uint32_t length, const char* text);
    // Converts a wide text to 8-bit (UTF-8, the platform's code page); the
    // length is the number of bytes the conversion produced.
    void AssignWide(const char16_t* text);
    // printf rules; measured first, so the text is never cut. A null format
    // does nothing.
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void FormatV(const char* format, va_list args);

    // Null when empty.
    const char* Text() const { return length_ == 0 ? nullptr : data(); }
    // Never null: "" when empty.
    const char* CStr() const { return length_ == 0 ? "" : data(); }
    uint32_t Length() const { return length_; }
    bool IsEmpty() const { return length_ == 0; }
    std::string_view View() const { return {CStr(), length_}; }
    std::string Str() const { return std::string(View()); }

    bool StartsWith(const char* text) const;
    bool operator==(const SmallString& other) const;
    bool operator==(const char* text) const;
    bool operator!=(const char* text) const { return !(*this == text); }
    bool operator!=(const SmallString& other) const { return !(*this == other); }

    void Clear();

private:
    const char* data() const { return heap_ ? heap_ : inline_; }
    char* Reserve(uint32_t length);  // storage for `length` characters and the NUL

    char* heap_ = nullptr;
    uint32_t length_ = 0;
    char inline_[kInlineCapacity + 1];  // only the characters in use are set
};

std::ostream& operator<<(std::ostream& os, const SmallString& s);

}  // namespace Utils
