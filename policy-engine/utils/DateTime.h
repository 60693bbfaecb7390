// A point in time held as a FILETIME (100-nanosecond units since 1601-01-01;
// UTC unless stated; 0 means unset), encoded as an X.509 time.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "utils/Encodable.h"

namespace Utils {

class DateTime : public Encodable, public Printable<DateTime> {
public:
    DateTime() : Encodable(X509_CHOICE_OF_TIME) {}
    explicit DateTime(uint64_t fileTime) : Encodable(X509_CHOICE_OF_TIME), value_(fileTime) {}
    explicit DateTime(const FILETIME& fileTime) : DateTime(FromFileTime(fileTime)) {}
    ~DateTime() override = default;

    // The current local time and the current UTC time; a failed conversion
    // is traced and leaves 0.
    void SetToLocalTime();
    void SetToSystemTime();

    void Clear() override { value_ = 0; }
    void EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) override;
    void DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) override;

    uint64_t GetValue() const { return value_; }
    void SetValue(uint64_t fileTime) { value_ = fileTime; }
    FILETIME GetFileTime() const { return {(DWORD)value_, (DWORD)(value_ >> 32)}; }
    void SetFileTime(const FILETIME& fileTime) { value_ = FromFileTime(fileTime); }
    bool IsSet() const { return value_ != 0; }

    // dd/mm/yyyy hh:mm:ss, then ".mmm" when the milliseconds are not 0.
    void Print(std::ostream& os) const;

    bool operator==(const DateTime& o) const { return value_ == o.value_; }
    bool operator!=(const DateTime& o) const { return value_ != o.value_; }
    bool operator<(const DateTime& o) const { return value_ < o.value_; }
    bool operator<=(const DateTime& o) const { return value_ <= o.value_; }
    bool operator>(const DateTime& o) const { return value_ > o.value_; }
    bool operator>=(const DateTime& o) const { return value_ >= o.value_; }

    static uint64_t FromFileTime(const FILETIME& ft) {
        return ((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
    }

private:
    uint64_t value_ = 0;
};

}  // namespace Utils
