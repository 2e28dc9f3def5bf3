// A system's base period from the fastest rate of its active modules, and
// whether its thread measures over a lead second before each sample.
#include <modules/period_rules.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

struct PeriodCase {
    double fastestRate;  // Hz; 0 stands for "no active channel"
    DWORD periodMs;
    bool longPeriod;
};

TEST(BasePeriod, FollowsTheFastestRate) {
    const PeriodCase cases[] = {
        {10.0, 100, false},          {3.0, 333, false},           {1.0, 1000, false},    {0.5, 2000, true},
        {1000.0, 1, false},          {2000.0, 0, false},          {0.001, 300000, true}, {0.0, 300000, true},
        {1.0 / 300.0, 300000, true}, {1.0 / 299.0, 299000, true}, {999.0, 1, false},     {1e12, 0, false},
    };
    for (const PeriodCase& c : cases) {
        const double fastest = FasterRate(kFloorSampleRate, c.fastestRate);
        const DWORD period = BasePeriodMs(fastest);
        EXPECT_EQ(period, c.periodMs) << c.fastestRate << " Hz";
        EXPECT_EQ(period > kLongPeriodThresholdMs, c.longPeriod) << c.fastestRate << " Hz";
    }
}

TEST(BasePeriod, ARateThatIsNotANumberNeverCounts) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(FasterRate(kFloorSampleRate, nan), kFloorSampleRate);
    EXPECT_EQ(FasterRate(10.0, nan), 10.0);
    EXPECT_EQ(FasterRate(10.0, 20.0), 20.0);
    EXPECT_EQ(FasterRate(10.0, 10.0), 10.0);
    EXPECT_EQ(FasterRate(10.0, -5.0), 10.0);
    EXPECT_EQ(BasePeriodMs(FasterRate(kFloorSampleRate, nan)), 300000u);
    EXPECT_EQ(BasePeriodMs(std::numeric_limits<double>::infinity()), 0u);
}

}  // namespace
