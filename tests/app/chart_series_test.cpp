#include "chart/chart_series.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace status_host {
namespace {

Sample At(int64_t time, uint32_t value, bool notRunning = false) {
    return Sample{time, 7, value, notRunning};
}

TEST(ChartSeries, ASeriesThatFitsIsKeptWhole) {
    ChartSeries series;
    std::vector<Sample> added;
    for (int64_t t = 0; t < static_cast<int64_t>(ChartSeries::kBuckets); ++t) {
        added.push_back(At(t, static_cast<uint32_t>(t % 13), t == 40));
        series.Add(added.back());
    }
    const std::vector<Sample> points = series.Points();
    ASSERT_EQ(points.size(), added.size());
    for (size_t i = 0; i < points.size(); ++i) {
        EXPECT_EQ(points[i].timeStamp, added[i].timeStamp);
        EXPECT_EQ(points[i].value, added[i].value);
        EXPECT_EQ(points[i].notRunning, added[i].notRunning);
    }
}

// A day at 1000 Hz would be 86 million samples; far fewer show the bound.
TEST(ChartSeries, ALongSeriesStaysBoundedAndKeepsItsPeaksAndGaps) {
    ChartSeries series;
    constexpr int64_t kSamples = 1'000'003;
    for (int64_t t = 0; t < kSamples; ++t) {
        uint32_t value = 50;
        if (t == 123'457) {
            value = 100;  // one peak
        } else if (t == 876'543) {
            value = 1;  // one dip
        }
        series.Add(At(t, value, t == 500'001));
    }
    EXPECT_EQ(series.Count(), static_cast<uint64_t>(kSamples));
    const std::vector<Sample> points = series.Points();
    EXPECT_LE(points.size(), 3 * ChartSeries::kBuckets);
    EXPECT_GT(points.size(), ChartSeries::kBuckets / 2);
    EXPECT_TRUE(std::is_sorted(points.begin(), points.end(),
                               [](const Sample& a, const Sample& b) { return a.timeStamp < b.timeStamp; }));
    auto find = [&](auto wanted) {
        return std::find_if(points.begin(), points.end(), wanted) != points.end();
    };
    EXPECT_TRUE(find([](const Sample& s) { return s.value == 100 && s.timeStamp == 123'457; })) << "the peak";
    EXPECT_TRUE(find([](const Sample& s) { return s.value == 1 && s.timeStamp == 876'543; })) << "the dip";
    EXPECT_TRUE(find([](const Sample& s) { return s.notRunning && s.timeStamp == 500'001; })) << "the gap";
    EXPECT_EQ(points.front().timeStamp, 0) << "the chart still starts at the first sample";
    EXPECT_EQ(points.back().timeStamp, kSamples - 1) << "and ends at the last";
}

}  // namespace
}  // namespace status_host
