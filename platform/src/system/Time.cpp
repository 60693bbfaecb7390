/*
 * Converts between FILETIME ticks, Unix seconds, calendar fields and local time, and supplies the
 * clocks, the sleep and the date texts built on them. Conversions go through a 64-bit tick count:
 * ToU64 and FromU64 join and split the two halves, and day numbers pass through CivilFromDays and
 * DaysFromCivil, which count from 1970. Local time is the same tick count shifted by the zone's
 * offset at the instant concerned. No state is kept between calls.
 */
#include <time.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/winbase.h"
#include "platform/wintypes.h"

// FILETIME arithmetic: 100 ns ticks since 1601-01-01 00:00 UTC, computed with
// the proleptic Gregorian calendar of <chrono> (no table, no time zone).
namespace {

constexpr int64_t kTicksPerMs = 10'000;
constexpr int64_t kTicksPerSecond = 10'000'000;
constexpr int64_t kTicksPerDay = kTicksPerSecond * 86'400;
// Days from 1601-01-01 to 1970-01-01.
constexpr int64_t kDays1601To1970 = 134'774;
// The largest signed 64-bit value, so an accepted tick count can be handled as int64_t without
// turning negative.
constexpr uint64_t kMaxFileTime = 0x7FFFFFFFFFFFFFFFull;

uint64_t ToU64(const FILETIME& ft) { return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

void FromU64(uint64_t v, FILETIME& ft) {
    ft.dwLowDateTime = static_cast<DWORD>(v);
    ft.dwHighDateTime = static_cast<DWORD>(v >> 32);
}

uint64_t NowTicks() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ToU64(platform::UnixTimeToFileTime(ts.tv_sec, ts.tv_nsec));
}

// Splits ticks into whole days and a remainder that is peeled off from hours to milliseconds;
// anything finer is dropped. Day 134,774 gives 1970-01-01 and weekday (134,774 + 1) % 7 = 4, a
// Thursday.
bool TicksToSystemTime(uint64_t ticks, SYSTEMTIME& st) {
    if (ticks > kMaxFileTime) return false;
    const int64_t days = static_cast<int64_t>(ticks / kTicksPerDay);
    uint64_t rest = ticks % kTicksPerDay;
    int64_t y;
    unsigned m, d;
    platform::CivilFromDays(days - kDays1601To1970, y, m, d);
    st.wYear = static_cast<WORD>(y);
    st.wMonth = static_cast<WORD>(m);
    st.wDay = static_cast<WORD>(d);
    st.wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
    st.wHour = static_cast<WORD>(rest / (kTicksPerSecond * 3600));
    rest %= kTicksPerSecond * 3600;
    st.wMinute = static_cast<WORD>(rest / (kTicksPerSecond * 60));
    rest %= kTicksPerSecond * 60;
    st.wSecond = static_cast<WORD>(rest / kTicksPerSecond);
    rest %= kTicksPerSecond;
    st.wMilliseconds = static_cast<WORD>(rest / kTicksPerMs);
    return true;
}

// Offset of local time from UTC, in seconds, at the given Unix instant.
long LocalOffsetAt(int64_t unixSeconds) {
    time_t t = static_cast<time_t>(unixSeconds);
    tm local{};
    // If the instant cannot be broken down, local time is treated as UTC.
    if (!localtime_r(&t, &local)) return 0;
    return local.tm_gmtoff;
}

int64_t TicksToUnixSeconds(uint64_t ticks) {
    FILETIME ft;
    FromU64(ticks, ft);
    return platform::FileTimeToUnixSeconds(ft);
}

}  // namespace

namespace platform {

// The division comes before the shift to 1970 and so rounds towards the past: half a second before
// 1970 gives -1, not 0.
int64_t FileTimeToUnixSeconds(const FILETIME& ft) {
    return static_cast<int64_t>(ToU64(ft) / kTicksPerSecond) - kDays1601To1970 * 86'400;
}

// seconds may be negative, down to -11,644,473,600, which is 1601-01-01. Nanoseconds are cut to
// whole 100 ns ticks.
FILETIME UnixTimeToFileTime(int64_t seconds, int64_t nanoseconds) {
    FILETIME ft;
    FromU64(static_cast<uint64_t>((kDays1601To1970 * 86'400 + seconds) * kTicksPerSecond + nanoseconds / 100), ft);
    return ft;
}

// The day is added to the first of the month as a plain number, so it may run past the month's
// end: January 32 is February 1. The month must be 1 to 12.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
    using namespace std::chrono;
    const sys_days first{std::chrono::year{static_cast<int>(year)} / std::chrono::month{month} / 1};
    return first.time_since_epoch().count() + (static_cast<int64_t>(day) - 1);
}

void CivilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
    using namespace std::chrono;
    const year_month_day date{sys_days{std::chrono::days{days}}};
    year = static_cast<int>(date.year());
    month = static_cast<unsigned>(date.month());
    day = static_cast<unsigned>(date.day());
}

bool IsLeapYear(int64_t year) { return std::chrono::year{static_cast<int>(year)}.is_leap(); }

unsigned DaysInMonth(int64_t year, unsigned month) {
    using namespace std::chrono;
    return static_cast<unsigned>((std::chrono::year{static_cast<int>(year)} / std::chrono::month{month} / last).day());
}

}  // namespace platform

PLATFORM_API BOOL SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME ft) {
    // The order matters: the month is checked before DaysInMonth uses it. The year limits keep the
    // tick count from falling below zero or passing kMaxFileTime. wDayOfWeek is ignored.
    if (!st || !ft || st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 || st->wMonth > 12 ||
        st->wDay < 1 || st->wDay > platform::DaysInMonth(st->wYear, st->wMonth) || st->wHour > 23 || st->wMinute > 59 ||
        st->wSecond > 59 || st->wMilliseconds > 999) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const int64_t days = platform::DaysFromCivil(st->wYear, st->wMonth, st->wDay) + kDays1601To1970;
    const uint64_t ticks = static_cast<uint64_t>(days) * kTicksPerDay +
                           (uint64_t(st->wHour) * 3600 + uint64_t(st->wMinute) * 60 + st->wSecond) * kTicksPerSecond +
                           uint64_t(st->wMilliseconds) * kTicksPerMs;
    FromU64(ticks, *ft);
    return TRUE;
}

PLATFORM_API BOOL FileTimeToSystemTime(const FILETIME* ft, LPSYSTEMTIME st) {
    if (!ft || !st || !TicksToSystemTime(ToU64(*ft), *st)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

// Both pointers must be valid. Joining the halves first gives one unsigned comparison.
PLATFORM_API LONG CompareFileTime(const FILETIME* a, const FILETIME* b) {
    const uint64_t x = ToU64(*a), y = ToU64(*b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

PLATFORM_API void GetSystemTimeAsFileTime(LPFILETIME ft) {
    if (ft) FromU64(NowTicks(), *ft);
}

PLATFORM_API void GetSystemTime(LPSYSTEMTIME st) {
    if (st) TicksToSystemTime(NowTicks(), *st);
}

PLATFORM_API void GetLocalTime(LPSYSTEMTIME st) {
    if (!st) return;
    // One clock reading serves both the offset and the result, so they cannot fall on different
    // sides of a zone change.
    const uint64_t now = NowTicks();
    const int64_t offset = LocalOffsetAt(TicksToUnixSeconds(now));
    TicksToSystemTime(static_cast<uint64_t>(static_cast<int64_t>(now) + offset * kTicksPerSecond), *st);
}

PLATFORM_API BOOL FileTimeToLocalFileTime(const FILETIME* ft, LPFILETIME local) {
    if (!ft || !local) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const uint64_t t = ToU64(*ft);
    // Uses the offset in force at the given time, not today's: at UTC-3 it subtracts
    // 108,000,000,000 ticks.
    const int64_t v = static_cast<int64_t>(t) + int64_t(LocalOffsetAt(TicksToUnixSeconds(t))) * kTicksPerSecond;
    // Catches results before 1601 and also inputs above kMaxFileTime that turned negative in the
    // cast.
    if (v < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    FromU64(static_cast<uint64_t>(v), *local);
    return TRUE;
}

PLATFORM_API BOOL LocalFileTimeToFileTime(const FILETIME* local, LPFILETIME ft) {
    if (!ft || !local) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const uint64_t l = ToU64(*local);
    // The offset that applies is that of the UTC instant; take it at the local
    // reading first, then correct once with the offset at the resulting instant.
    int64_t guess = static_cast<int64_t>(l) - int64_t(LocalOffsetAt(TicksToUnixSeconds(l))) * kTicksPerSecond;
    // Example: clocks go from UTC-3 to UTC-2 at 03:00 UTC. Local 01:30 first takes -3 and gives
    // 04:30 UTC; the offset there is -2, so the second pass gives 03:30 UTC. A negative guess has
    // no valid instant to look up and goes straight to the error.
    if (guess >= 0)
        guess = static_cast<int64_t>(l) -
                int64_t(LocalOffsetAt(TicksToUnixSeconds(static_cast<uint64_t>(guess)))) * kTicksPerSecond;
    if (guess < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    FromU64(static_cast<uint64_t>(guess), *ft);
    return TRUE;
}

// Counts on the monotonic clock, so setting the date does not disturb it. The value wraps after
// 2^32 ms, about 49.7 days; unsigned subtraction of two readings stays right across one wrap.
PLATFORM_API DWORD GetTickCount(void) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<DWORD>(uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1'000'000);
}

PLATFORM_API void Sleep(DWORD ms) {
    timespec req{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000};
    // nanosleep stores the time left in req, so a sleep broken by a signal resumes for the
    // remainder instead of starting over.
    while (nanosleep(&req, &req) == -1 && errno == EINTR) {
    }
}

namespace platform {

// For 2024-03-05 07:08:09 the forms give 240305070809, 20240305070809, 05/03/2024 and 05/03/2024
// 07:08:09. The fields are printed as they are, without a range check or zone conversion.
std::string TimeText(const SYSTEMTIME& st, TimeTextForm form) {
    // Large enough for any field values: six 5-digit numbers, five separators and the terminator
    // take 36 bytes.
    char buf[48];
    const unsigned year = st.wYear, month = st.wMonth, day = st.wDay;
    const unsigned hour = st.wHour, minute = st.wMinute, second = st.wSecond;
    switch (form) {
    case TimeTextForm::TwoDigitYear:
        std::snprintf(buf, sizeof buf, "%02u%02u%02u%02u%02u%02u", year % 100, month, day, hour, minute, second);
        break;
    case TimeTextForm::FourDigitYear:
        std::snprintf(buf, sizeof buf, "%04u%02u%02u%02u%02u%02u", year, month, day, hour, minute, second);
        break;
    case TimeTextForm::Date:
        std::snprintf(buf, sizeof buf, "%02u/%02u/%04u", day, month, year);
        break;
    case TimeTextForm::DateAndTime:
        std::snprintf(buf, sizeof buf, "%02u/%02u/%04u %02u:%02u:%02u", day, month, year, hour, minute, second);
        break;
    default:
        return {};
    }
    return buf;
}

// A time that FileTimeToSystemTime refuses gives an empty string.
std::string TimeText(const FILETIME& ft, TimeTextForm form) {
    SYSTEMTIME st{};
    if (!FileTimeToSystemTime(&ft, &st)) return {};
    return TimeText(st, form);
}

}  // namespace platform
