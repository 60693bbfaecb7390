// FILETIME and Unix time, and civil dates as day counts, checked against the
// C library's timegm and gmtime_r over the years a FILETIME holds.
#include <gtest/gtest.h>

#include <ctime>
#include <random>

#include "platform/winbase.h"

namespace {

// The cast to DWORD keeps the low 32 bits and the shift brings down the high ones, so U64 below
// gives back the same count.
FILETIME Ft(uint64_t v) { return FILETIME{DWORD(v), DWORD(v >> 32)}; }
uint64_t U64(const FILETIME& f) { return (uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime; }

}  // namespace

TEST(Calendar, FileTimeAndUnixTimeBothWays) {
    const struct {
        uint64_t ticks;
        int64_t seconds;  // rounded down
    } cases[] = {
        {0, -11644473600},
        {116444736000000000ull - 1, -1},
        {116444736000000000ull, 0},
        {116444736000000000ull + 9999999, 0},
        {116444736000000000ull + 10000000, 1},
        {137919572480000000ull, 2147483648},              // 2038-01-19 03:14:08
        {0x7FFFFFFFFFFFFFFFull, 910692730085},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ticks);
        // One tick before the Unix epoch must give -1, not 0, so a division that truncates toward
        // zero would fail here.
        EXPECT_EQ(platform::FileTimeToUnixSeconds(Ft(c.ticks)), c.seconds);
        EXPECT_EQ(U64(platform::UnixTimeToFileTime(c.seconds)), c.ticks / 10000000 * 10000000);
        // The leftover ticks go back in as nanoseconds, 100 to a tick. The extra 99 is less than a
        // tick and must vanish: 9999999 ticks become 999999999 ns and return as 9999999.
        EXPECT_EQ(U64(platform::UnixTimeToFileTime(c.seconds, int64_t(c.ticks % 10000000) * 100 + 99)), c.ticks);
    }
    // Negative nanoseconds are cut toward zero: -150 ns is one tick back, not two, which with the
    // whole second makes 10000001 ticks.
    EXPECT_EQ(U64(platform::UnixTimeToFileTime(-1, -150)), 116444736000000000ull - 10000001);
}

TEST(Calendar, DaysMatchTheCLibrary) {
    // The fixed seed draws the same days on each run, so a failure can be repeated.
    std::mt19937 rng(3);
    std::uniform_int_distribution<int64_t> daysSince1601(0, 10675199);  // to the last FILETIME
    const int64_t from1601 = platform::DaysFromCivil(1601, 1, 1);
    ASSERT_EQ(from1601, -134774);
    for (int i = 0; i < 20000; ++i) {
        const int64_t days = from1601 + daysSince1601(rng);
        time_t t = static_cast<time_t>(days * 86400);
        tm parts{};
        ASSERT_TRUE(gmtime_r(&t, &parts));
        int64_t y;
        unsigned m, d;
        platform::CivilFromDays(days, y, m, d);
        // The C library counts years from 1900 and months from 0, hence the two offsets.
        ASSERT_EQ(y, parts.tm_year + 1900LL) << days;
        ASSERT_EQ(m, unsigned(parts.tm_mon + 1)) << days;
        ASSERT_EQ(d, unsigned(parts.tm_mday)) << days;
        ASSERT_EQ(platform::DaysFromCivil(y, m, d), days);
        ASSERT_EQ(timegm(&parts) / 86400, days);
    }
    EXPECT_EQ(platform::DaysFromCivil(2024, 2, 30), platform::DaysFromCivil(2024, 3, 1));  // counts on
}

TEST(Calendar, LeapYearsAndMonthLengths) {
    // Century years are leap years when 400 divides them: 1900 is not, 2000 is.
    const struct {
        int year;
        bool leap;
    } years[] = {{1600, true}, {1601, false}, {1700, false}, {1900, false}, {2000, true},
                 {2023, false}, {2024, true}, {2100, false}, {2400, true}, {30828, true}};
    for (const auto& c : years) {
        SCOPED_TRACE(c.year);
        EXPECT_EQ(platform::IsLeapYear(c.year), c.leap);
        EXPECT_EQ(platform::DaysInMonth(c.year, 2), c.leap ? 29u : 28u);
    }
    const unsigned lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (unsigned m = 1; m <= 12; ++m) EXPECT_EQ(platform::DaysInMonth(2023, m), lengths[m - 1]) << m;
}
