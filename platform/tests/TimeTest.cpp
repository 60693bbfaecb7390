// FILETIME and SYSTEMTIME conversions, checked against known instants.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/winbase.h"

namespace {

// The high word is widened before the shift, since shifting a 32-bit value by 32 is undefined.
uint64_t U64(const FILETIME& f) { return (uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime; }
// The low word comes first in FILETIME: 0x0000000200000000 becomes low 0, high 2.
FILETIME Ft(uint64_t v) { return FILETIME{DWORD(v), DWORD(v >> 32)}; }
// Checks nothing, so that tests can build impossible dates, and leaves wDayOfWeek at 0.
SYSTEMTIME St(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    SYSTEMTIME st{};
    st.wYear = WORD(y); st.wMonth = WORD(mo); st.wDay = WORD(d);
    st.wHour = WORD(h); st.wMinute = WORD(mi); st.wSecond = WORD(s); st.wMilliseconds = WORD(ms);
    return st;
}

}  // namespace

// Ticks are units of 100 nanoseconds since the start of 1601, so one millisecond is 10,000 of
// them, and the last second of 2000 lies 10,000,000 before 2001 begins. The conversion runs both
// ways for each instant.
TEST(Time, KnownInstantsRoundTrip) {
    struct Case {
        SYSTEMTIME st;
        uint64_t ticks;
        int dayOfWeek;
    } cases[] = {
        {St(1601, 1, 1), 0, 1},                                          // Monday
        {St(1601, 1, 1, 0, 0, 0, 1), 10'000, 1},
        {St(1970, 1, 1), 116444736000000000ull, 4},                       // Thursday
        {St(2000, 2, 29, 12, 0, 0), 125962992000000000ull, 2},            // leap day of a year divisible by 400
        {St(2000, 12, 31, 23, 59, 59), 126227807990000000ull, 0},
        {St(2001, 1, 1), 126227808000000000ull, 1},
        {St(2024, 2, 29, 23, 59, 59, 999), 133537247999990000ull, 4},
        {St(2038, 1, 19, 3, 14, 8), 137919572480000000ull, 2},            // past 32-bit Unix time
        {St(9999, 12, 31, 23, 59, 59, 999), 2650467743999990000ull, 5},
        {St(30827, 12, 31, 23, 59, 59, 999), 9223149887999990000ull, 5},
    };
    for (const auto& c : cases) {
        FILETIME ft{};
        ASSERT_TRUE(SystemTimeToFileTime(&c.st, &ft)) << c.st.wYear;
        EXPECT_EQ(U64(ft), c.ticks) << c.st.wYear << "-" << c.st.wMonth << "-" << c.st.wDay;
        SYSTEMTIME back{};
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
        EXPECT_EQ(back.wYear, c.st.wYear);
        EXPECT_EQ(back.wMonth, c.st.wMonth);
        EXPECT_EQ(back.wDay, c.st.wDay);
        EXPECT_EQ(back.wHour, c.st.wHour);
        EXPECT_EQ(back.wMinute, c.st.wMinute);
        EXPECT_EQ(back.wSecond, c.st.wSecond);
        EXPECT_EQ(back.wMilliseconds, c.st.wMilliseconds);
        // Compared with the table's own column, because St left the weekday at 0.
        // SystemTimeToFileTime must ignore that field and FileTimeToSystemTime must work it out,
        // counting from Sunday as 0.
        EXPECT_EQ(back.wDayOfWeek, c.dayOfWeek) << c.st.wYear;
    }
}

// Each entry breaks one rule: the years run from 1601 to 30827, 1900 and 2100 are no leap years
// because they divide by 100 but not by 400, and each clock field is tried one past its end.
TEST(Time, InvalidCalendarFieldsAreRejected) {
    const SYSTEMTIME bad[] = {
        St(1600, 12, 31, 23, 59, 59), St(30828, 1, 1), St(2001, 2, 29), St(1900, 2, 29), St(2100, 2, 29),
        St(2024, 13, 1), St(2024, 0, 1), St(2024, 4, 31), St(2024, 1, 0), St(2024, 1, 32),
        St(2024, 1, 1, 24), St(2024, 1, 1, 0, 60), St(2024, 1, 1, 0, 0, 60), St(2024, 1, 1, 0, 0, 0, 1000),
    };
    for (const auto& st : bad) {
        FILETIME ft{1, 2};
        // Clears the code left by the previous round, which would otherwise satisfy the check
        // below.
        SetLastError(0);
        EXPECT_FALSE(SystemTimeToFileTime(&st, &ft)) << st.wYear << "-" << st.wMonth << "-" << st.wDay;
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    }
    // An ordinary leap year, the first one in the range, and a century that divides by 400.
    const SYSTEMTIME good[] = {St(2004, 2, 29), St(1604, 2, 29), St(2400, 2, 29)};
    for (const auto& st : good) {
        FILETIME ft{};
        EXPECT_TRUE(SystemTimeToFileTime(&st, &ft)) << st.wYear;
    }
}

// The two directions do not end at the same point: the largest signed value still reads as a date
// in 30828, a year SystemTimeToFileTime refuses. One tick more sets the top bit and is rejected.
TEST(Time, FileTimeAboveTheSignedRangeIsRejected) {
    SYSTEMTIME st{};
    FILETIME max = Ft(0x7FFFFFFFFFFFFFFFull);
    EXPECT_TRUE(FileTimeToSystemTime(&max, &st));
    EXPECT_EQ(st.wYear, 30828);
    FILETIME over = Ft(0x8000000000000000ull);
    EXPECT_FALSE(FileTimeToSystemTime(&over, &st));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}

TEST(Time, CompareFileTimeOrdersBothWords) {
    // The earlier time has the larger low word, so a comparison that looked at the low words first
    // would get the order wrong.
    FILETIME a = Ft(0x00000001FFFFFFFFull), b = Ft(0x0000000200000000ull);
    EXPECT_EQ(CompareFileTime(&a, &b), -1);
    EXPECT_EQ(CompareFileTime(&b, &a), 1);
    EXPECT_EQ(CompareFileTime(&a, &a), 0);
}

TEST(Time, CurrentTimeAgreesWithTheSystemClock) {
    FILETIME ft{};
    GetSystemTimeAsFileTime(&ft);
    // Ticks are cut to whole seconds, then moved from 1601 to 1970, which lies 11,644,473,600
    // seconds later.
    const int64_t unixFromFt = int64_t(U64(ft) / 10'000'000) - 11644473600LL;
    // The two clocks are read one after the other, so a second may turn between them; a difference
    // of up to two is accepted.
    EXPECT_LE(std::llabs(unixFromFt - int64_t(time(nullptr))), 2);
    SYSTEMTIME st{};
    GetSystemTime(&st);
    time_t now = time(nullptr);
    tm utc{};
    gmtime_r(&now, &utc);
    // tm_year counts from 1900, while both weekday fields count from Sunday as 0.
    EXPECT_EQ(st.wYear, utc.tm_year + 1900);
    EXPECT_EQ(st.wDayOfWeek, utc.tm_wday);
}

TEST(Time, LocalTimeFollowsTheTimeZone) {
    const char* old = getenv("TZ");
    // Copied before setenv, which may overwrite or move the text getenv pointed to. Later old only
    // tells whether TZ was set at all.
    std::string saved = old ? old : "";
    setenv("TZ", "America/Sao_Paulo", 1);  // UTC-3 today, UTC-2 in the summer of 2018/2019
    // The C library keeps the zone it has read, so it is told to read TZ again after each change.
    tzset();
    SYSTEMTIME st = St(2024, 6, 1, 12);
    FILETIME utc{}, local{}, back{};
    ASSERT_TRUE(SystemTimeToFileTime(&st, &utc));
    ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
    // Noon in UTC is 09:00 local time, so the local value is smaller by three hours.
    EXPECT_EQ(int64_t(U64(utc)) - int64_t(U64(local)), 3LL * 3600 * 10'000'000);
    ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
    EXPECT_EQ(U64(back), U64(utc));
    st = St(2019, 1, 15, 12);
    ASSERT_TRUE(SystemTimeToFileTime(&st, &utc));
    ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
    // The offset has to be the one in force on the converted date: January 2019 falls in summer
    // time, so noon in UTC is 10:00 local time and the difference is two hours.
    EXPECT_EQ(int64_t(U64(utc)) - int64_t(U64(local)), 2LL * 3600 * 10'000'000);
    // A variable that did not exist is removed again, since an empty TZ is not the same as none.
    if (old) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}
