/*
 * Provides the Windows time calls (FILETIME and SYSTEMTIME conversions, current time, tick count,
 * sleep) on top of the POSIX clocks. Conversions join the two halves of a FILETIME into one 64-bit
 * tick count, then split it into a day number and a rest within the day. The calendar helpers
 * count days from 1970, so their callers shift by kDays1601To1970. Local time is the UTC count
 * moved by the offset localtime_r reports for that instant.
 */
#include <cerrno>
#include <ctime>
#include <time.h>

#include "platform/winbase.h"

// FILETIME arithmetic: 100 ns ticks since 1601-01-01 00:00 UTC, computed with
// the proleptic Gregorian calendar (no table, no time zone).
namespace {

constexpr int64_t kTicksPerMs = 10'000;
constexpr int64_t kTicksPerSecond = 10'000'000;
constexpr int64_t kTicksPerDay = kTicksPerSecond * 86'400;
// Days from 1601-01-01 to 1970-01-01.
constexpr int64_t kDays1601To1970 = 134'774;
// The largest count that also fits a signed 64-bit integer, so counts up to it stay non-negative
// when cast to int64_t.
constexpr uint64_t kMaxFileTime = 0x7FFFFFFFFFFFFFFFull;

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int64_t y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return (m == 2 && IsLeap(y)) ? 29 : days[m - 1];
}

// Days since 1970-01-01 of a civil date (month 1-12), valid for any year.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // The year is made to start in March, so that the leap day comes last and January and February
    // belong to the year before. For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe
    // 135080; 4 * 146097 + 135080 - 719468 is 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // The divisions take out the leap days before the division by 365. For day 0, doe is 135080
    // and (135080 - 92 + 3 - 0) / 365 gives 369, hence y 1969; mp 10 then means January, which
    // moves y to 1970.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

uint64_t ToU64(const FILETIME& ft) { return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

void FromU64(uint64_t v, FILETIME& ft) {
    ft.dwLowDateTime = static_cast<DWORD>(v);
    ft.dwHighDateTime = static_cast<DWORD>(v >> 32);
}

uint64_t NowTicks() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<uint64_t>((kDays1601To1970 * 86'400 + ts.tv_sec) * kTicksPerSecond + ts.tv_nsec / 100);
}

bool TicksToSystemTime(uint64_t ticks, SYSTEMTIME& st) {
    if (ticks > kMaxFileTime) return false;
    const int64_t days = static_cast<int64_t>(ticks / kTicksPerDay);
    uint64_t rest = ticks % kTicksPerDay;
    int64_t y;
    unsigned m, d;
    CivilFromDays(days - kDays1601To1970, y, m, d);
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
    // What is left below a millisecond is dropped, so a trip to SYSTEMTIME and back can lose up to
    // 9,999 ticks.
    st.wMilliseconds = static_cast<WORD>(rest / kTicksPerMs);
    return true;
}

// Offset of local time from UTC, in seconds, at the given Unix instant.
long LocalOffsetAt(int64_t unixSeconds) {
    time_t t = static_cast<time_t>(unixSeconds);
    tm local{};
    if (!localtime_r(&t, &local)) return 0;
    return local.tm_gmtoff;
}

int64_t TicksToUnixSeconds(uint64_t ticks) {
    return static_cast<int64_t>(ticks / kTicksPerSecond) - kDays1601To1970 * 86'400;
}

}  // namespace

// The month is tested before the day because DaysInMonth indexes its table with it. wDayOfWeek is
// not looked at.
PLATFORM_API BOOL SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME ft) {
    if (!st || !ft || st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 || st->wMonth > 12 ||
        st->wDay < 1 || st->wDay > DaysInMonth(st->wYear, st->wMonth) || st->wHour > 23 || st->wMinute > 59 ||
        st->wSecond > 59 || st->wMilliseconds > 999) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const int64_t days = DaysFromCivil(st->wYear, st->wMonth, st->wDay) + kDays1601To1970;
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

// Both pointers must be valid, as they are read without a test.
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
    const uint64_t now = NowTicks();
    const int64_t offset = LocalOffsetAt(TicksToUnixSeconds(now));
    // The shifted count is broken down as if it were UTC: with an offset of -10800, 12:00 UTC
    // comes out as 09:00.
    TicksToSystemTime(static_cast<uint64_t>(static_cast<int64_t>(now) + offset * kTicksPerSecond), *st);
}

PLATFORM_API BOOL FileTimeToLocalFileTime(const FILETIME* ft, LPFILETIME local) {
    if (!ft || !local) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const uint64_t t = ToU64(*ft);
    const int64_t v = static_cast<int64_t>(t) + int64_t(LocalOffsetAt(TicksToUnixSeconds(t))) * kTicksPerSecond;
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
    // Say the offset goes from -5 h to -4 h at 07:00 UTC. Local 03:30 read as UTC still has -5 h,
    // giving 08:30; the offset there is -4 h, so the second pass gives the right 07:30.
    const uint64_t l = ToU64(*local);
    // The offset that applies is that of the UTC instant; take it at the local
    // reading first, then correct once with the offset at the resulting instant.
    int64_t guess = static_cast<int64_t>(l) - int64_t(LocalOffsetAt(TicksToUnixSeconds(l))) * kTicksPerSecond;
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

// The monotonic clock is not moved when the system time is set. The cast keeps the low 32 bits, so
// the count wraps to 0 about every 49.7 days.
PLATFORM_API DWORD GetTickCount(void) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<DWORD>(uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1'000'000);
}

PLATFORM_API void Sleep(DWORD ms) {
    // nanosleep writes the time still to go back into req, so a sleep cut short by a signal
    // resumes with the remainder instead of starting over.
    timespec req{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000};
    while (nanosleep(&req, &req) == -1 && errno == EINTR) {
    }
}
