/*
 * Fills a time value from the platform's clock or from encoded bytes, and turns it back into bytes
 * or text. value_ is the only state, and it does not record whether it came from local time or
 * UTC. Decoding replaces it only after success, whereas a failed clock conversion sets it to 0.
 */
#include "utils/DateTime.h"

#include <iomanip>
#include <ostream>

#include "utils/ResultCodes.h"
#include "platform/winbase.h"

namespace Utils {

static uint64_t Convert(const SYSTEMTIME& st) {
    FILETIME ft{};
    if (!SystemTimeToFileTime(&st, &ft)) {
        TraceApiFailure("SystemTimeToFileTime");
        return 0;
    }
    return DateTime::FromFileTime(ft);
}

void DateTime::SetToLocalTime() {
    SYSTEMTIME st{};
    GetLocalTime(&st);
    value_ = Convert(st);
}

void DateTime::SetToSystemTime() {
    SYSTEMTIME st{};
    GetSystemTime(&st);
    value_ = Convert(st);
}

void DateTime::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    FILETIME ft = GetFileTime();
    StatusHolder inner;
    EncodeObject(&inner, &ft, buffer, length);
    if (StatusInfo::WrapIfFailed(status, &inner, "Utils::DateTime::EncodeBuffer")) return;
    StatusInfo::Create(status, OK, __LINE__, "Utils::DateTime::EncodeBuffer");
}

void DateTime::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    FILETIME ft{};
    DWORD size = sizeof ft;
    StatusHolder inner;
    DecodeObject(&inner, data, length, &ft, &size);
    if (StatusInfo::WrapIfFailed(status, &inner, "Utils::DateTime::DecodeBuffer")) return;
    value_ = FromFileTime(ft);
    StatusInfo::Create(status, OK, __LINE__, "Utils::DateTime::DecodeBuffer");
}

void DateTime::Print(std::ostream& os) const {
    FILETIME ft = GetFileTime();
    SYSTEMTIME st{};
    // The fields run year, month, weekday, day: a value the platform cannot convert is printed as
    // Monday, 1 January 1601.
    if (!FileTimeToSystemTime(&ft, &st)) st = SYSTEMTIME{1601, 1, 1, 1, 0, 0, 0, 0};
    os << platform::TimeText(st, platform::TimeTextForm::DateAndTime);
    if (st.wMilliseconds != 0) {
        char fill = os.fill('0');
        // Padding makes 7 milliseconds ".007". The width lapses by itself, but the fill character
        // would stay on the caller's stream.
        os << "." << std::setw(3) << st.wMilliseconds;
        os.fill(fill);
    }
}

}  // namespace Utils
