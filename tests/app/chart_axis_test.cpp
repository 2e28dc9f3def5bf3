#include "chart/chart_axis.h"

#include <gtest/gtest.h>

#include <cmath>

namespace status_host {
namespace {

constexpr int64_t kSecond = 10'000'000;

// Every tick a round multiple of the step, spanning the data end to end.
void ExpectCovers(const ValueAxis& axis, double minimum, double maximum) {
    ASSERT_GE(axis.ticks.size(), 2u);
    EXPECT_LE(axis.low, minimum);
    EXPECT_GE(axis.high, maximum);
    EXPECT_DOUBLE_EQ(axis.ticks.front(), axis.low);
    EXPECT_NEAR(axis.ticks.back(), axis.high, axis.step * 1e-9);
    const double mantissa = axis.step / std::pow(10.0, std::floor(std::log10(axis.step)));
    EXPECT_TRUE(std::abs(mantissa - 1) < 1e-9 || std::abs(mantissa - 2) < 1e-9 ||
                std::abs(mantissa - 5) < 1e-9)
        << axis.step;
}

TEST(NiceValueAxis, RoundTicksCoverTheData) {
    struct Case {
        double minimum, maximum;
        bool fromZero;
        double low, high, step;
    };
    const Case cases[] = {
        {0, 100, true, 0, 100, 20},
        {3, 97, true, 0, 100, 20},
        {7812, 8090, false, 7800, 8100, 50},
        {0.1, 0.9, true, 0, 1, 0.2},
        {123456, 123456, false, 115000, 130000, 5000},  // constant value: widened around it
        {0, 0, true, 0, 0.5, 0.1},
    };
    for (const Case& c : cases) {
        const ValueAxis axis = NiceValueAxis(c.minimum, c.maximum, 5, c.fromZero);
        SCOPED_TRACE(testing::Message() << c.minimum << ".." << c.maximum);
        ExpectCovers(axis, c.minimum, c.maximum);
        EXPECT_DOUBLE_EQ(axis.low, c.low);
        EXPECT_DOUBLE_EQ(axis.high, c.high);
        EXPECT_DOUBLE_EQ(axis.step, c.step);
    }
}

TEST(NiceValueAxis, NonFiniteInputFallsBackToAUnitRange) {
    const ValueAxis axis = NiceValueAxis(NAN, INFINITY, 5, true);
    ExpectCovers(axis, 0, 1);
}

TEST(TickLabel, ShowsTheDecimalsTheStepNeeds) {
    EXPECT_EQ(TickLabel(40, 20), "40");
    EXPECT_EQ(TickLabel(0.4, 0.2), "0.4");
    EXPECT_EQ(TickLabel(0.05, 0.05), "0.05");
    EXPECT_EQ(TickLabel(-0.0, 1), "-0");  // callers never pass -0; NiceValueAxis clears it
    EXPECT_EQ(NiceValueAxis(-1, 1, 5, false).ticks[2], 0.0);
}

TEST(NiceTimeAxis, TicksAtRoundClockTimesWithinTheRun) {
    struct Case {
        int64_t start, end;
        int64_t step;
        int decimals;
    };
    const int64_t t0 = 1'798'000'003LL * kSecond + 1234;  // not on a round second
    const Case cases[] = {
        {t0, t0 + 3 * kSecond, kSecond / 2, 1},
        {t0, t0 + 60 * kSecond, 10 * kSecond, 0},
        {t0, t0 + 3600 * kSecond, 600 * kSecond, 0},
        {t0, t0 + 3 * 86400 * kSecond, 43200 * kSecond, 0},
    };
    for (const Case& c : cases) {
        const TimeAxis axis = NiceTimeAxis(c.start, c.end, 8);
        SCOPED_TRACE(testing::Message() << (c.end - c.start) / kSecond << " s");
        EXPECT_EQ(axis.step, c.step);
        EXPECT_EQ(axis.decimals, c.decimals);
        ASSERT_FALSE(axis.ticks.empty());
        EXPECT_LE(axis.ticks.size(), 9u);
        for (int64_t tick : axis.ticks) {
            EXPECT_EQ(tick % axis.step, 0);
            EXPECT_GE(tick, c.start);
            EXPECT_LE(tick, c.end);
        }
    }
}

}  // namespace
}  // namespace status_host
