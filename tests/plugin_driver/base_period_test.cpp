// A system's base period from the fastest rate of its active modules,
// whether its thread measures over a lead second before each sample, and the
// conversion of a computed period to 32-bit milliseconds.
#include <modules/period_rules.h>

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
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

struct ConversionCase {
    double periodMs;
    DWORD expected;
};

// Truncated toward zero to 64 bits, then the low 32 bits; what the 64-bit
// range cannot hold gives 0. A version that saturates to 0..2^32-1 instead
// fails the negative, the wrapping and the out-of-range rows.
TEST(PeriodConversion, KeepsTheLow32BitsOfTheTruncated64BitValue) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    constexpr double kTwoTo32 = 4294967296.0;
    constexpr double kTwoTo63 = 9223372036854775808.0;
    const ConversionCase cases[] = {
        {0.0, 0u},
        {0.9, 0u},
        {999.9, 999u},
        {300000.0, 300000u},
        {kTwoTo32 - 1.0, 0xFFFFFFFFu},
        {-0.5, 0u},           // truncates to 0
        {-1.5, 0xFFFFFFFFu},  // -1, not 0
        {-(kTwoTo32 + 1.0), 0xFFFFFFFFu},
        {kTwoTo32 + 5.0, 5u},              // wraps, not 2^32-1
        {kTwoTo63 - 1024.0, 0xFFFFFC00u},  // the largest double below 2^63
        {-kTwoTo63, 0u},                   // in range: the low bits of -2^63
        {kTwoTo63, 0u},                    // out of range
        {-kTwoTo63 * 2.0, 0u},
        {kInf, 0u},
        {-kInf, 0u},
        {std::numeric_limits<double>::quiet_NaN(), 0u},
    };
    for (const ConversionCase& c : cases) {
        EXPECT_EQ(PeriodMsFromDouble(c.periodMs), c.expected) << std::setprecision(17) << c.periodMs;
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
