#include "text/iso_time.h"

#include <gtest/gtest.h>

namespace status_host {
namespace {

constexpr int64_t kSecond = 10'000'000;

TEST(IsoTimeUtc, FormatsCalendarDatesWithMilliseconds) {
    struct Case {
        int64_t timeStamp;
        const char* expected;
    };
    const Case cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {1 * kSecond + 2'345'678, "1970-01-01T00:00:01.234Z"},    // truncated, not rounded
        {951'782'400LL * kSecond, "2000-02-29T00:00:00.000Z"},    // leap day of a year divisible by 400
        {4'107'542'400LL * kSecond, "2100-03-01T00:00:00.000Z"},  // 2100 is no leap year
        {1'798'011'005LL * kSecond + 999 * 10'000, "2026-12-23T07:30:05.999Z"},
        {-1, "1969-12-31T23:59:59.999Z"},  // before the epoch rounds down
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsoTimeUtc(c.timeStamp), c.expected) << c.timeStamp;
    }
}

TEST(CivilFromDays, RoundTripsEveryDayOfFourCenturies) {
    // Walk day by day and check that the calendar advances by exactly one day.
    CivilDate previous = CivilFromDays(-1);
    const unsigned monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (int64_t day = 0; day < 146097; ++day) {
        const CivilDate date = CivilFromDays(day);
        const bool leap = (previous.year % 4 == 0 && previous.year % 100 != 0) || previous.year % 400 == 0;
        const unsigned length = previous.month == 2 && leap ? 29 : monthDays[previous.month - 1];
        if (previous.day < length) {
            ASSERT_EQ(date.year, previous.year);
            ASSERT_EQ(date.month, previous.month);
            ASSERT_EQ(date.day, previous.day + 1);
        } else {
            ASSERT_EQ(date.day, 1u);
            ASSERT_EQ(date.month, previous.month % 12 + 1);
            ASSERT_EQ(date.year, previous.year + (previous.month == 12 ? 1 : 0));
        }
        previous = date;
    }
}

TEST(ClockTimeUtc, RoundsToTheRequestedDecimals) {
    EXPECT_EQ(ClockTimeUtc(0, 0), "00:00:00");
    EXPECT_EQ(ClockTimeUtc(86'399 * kSecond, 0), "23:59:59");
    EXPECT_EQ(ClockTimeUtc(3'723 * kSecond + kSecond / 2, 1), "01:02:03.5");
    EXPECT_EQ(ClockTimeUtc(3'723 * kSecond + kSecond - 1, 1), "01:02:04.0");  // carries into the seconds
    EXPECT_EQ(ClockTimeUtc(86'400 * kSecond * 3 + 60 * kSecond, 0), "00:01:00");
}

}  // namespace
}  // namespace status_host
