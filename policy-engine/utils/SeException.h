// A structured exception (a hardware fault on the system the engine was made
// for) as a C++ exception. On Linux faults do not become exceptions; the
// class stays for the handlers that catch it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <exception>

class SeException : public std::exception {
public:
    explicit SeException(uint32_t code) : code_(code) { FormatText(); }
    SeException(const SeException& other) noexcept : std::exception(other), code_(other.code_) { FormatText(); }
    SeException& operator=(const SeException& other) noexcept {
        code_ = other.code_;
        FormatText();
        return *this;
    }
    ~SeException() override = default;

    const char* what() const noexcept override { return text_; }
    uint32_t GetCode() const { return code_; }

private:
    void FormatText() noexcept { std::snprintf(text_, sizeof text_, "SE Code=0x%x.", code_); }

    char text_[64] = {};
    uint32_t code_;
};
