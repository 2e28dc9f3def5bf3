#include "live/channel_statistics.h"

#include <gtest/gtest.h>

namespace status_host {
namespace {

constexpr int64_t kSecond = 10'000'000;

Sample At(int64_t time, uint32_t value, bool notRunning = false) {
    return Sample{time, 1, value, notRunning};
}

TEST(ChannelStatistics, EmptyHasNoNumbers) {
    ChannelStatistics s;
    EXPECT_EQ(s.Count(), 0u);
    EXPECT_FALSE(s.Min());
    EXPECT_FALSE(s.Mean());
    EXPECT_FALSE(s.Max());
    EXPECT_FALSE(s.Latest());
    EXPECT_FALSE(s.AchievedRate());
}

TEST(ChannelStatistics, MinMeanMaxAndRate) {
    ChannelStatistics s;
    s.Add(At(0, 30));
    s.Add(At(kSecond / 2, 10));
    s.Add(At(kSecond, 20));
    EXPECT_EQ(s.Count(), 3u);
    EXPECT_EQ(*s.Min(), 10u);
    EXPECT_EQ(*s.Max(), 30u);
    EXPECT_DOUBLE_EQ(*s.Mean(), 20.0);
    EXPECT_EQ(*s.Latest(), 20u);
    EXPECT_DOUBLE_EQ(*s.AchievedRate(), 2.0);  // two intervals in one second
}

TEST(ChannelStatistics, LargeValuesDoNotOverflowTheMean) {
    ChannelStatistics s;
    for (int i = 0; i < 1000; ++i) {
        s.Add(At(i, 0xFFFFFFFFu));
    }
    EXPECT_DOUBLE_EQ(*s.Mean(), 4294967295.0);
}

TEST(ChannelStatistics, NotRunningSamplesAreCountedButKeptOutOfTheNumbers) {
    ChannelStatistics s;
    s.Add(At(0, 255, true));
    EXPECT_FALSE(s.Min());
    EXPECT_TRUE(s.LatestNotRunning());
    s.Add(At(kSecond, 4));
    s.Add(At(2 * kSecond, 255, true));
    EXPECT_EQ(s.Count(), 3u);
    EXPECT_EQ(s.NotRunningCount(), 2u);
    EXPECT_EQ(*s.Max(), 4u);  // 255 never becomes a maximum of a percentage
    EXPECT_DOUBLE_EQ(*s.Mean(), 4.0);
    EXPECT_FALSE(s.Latest());
    EXPECT_DOUBLE_EQ(*s.AchievedRate(), 1.0);
}

TEST(ChannelStatistics, EqualTimeStampsGiveNoRate) {
    ChannelStatistics s;
    s.Add(At(5, 1));
    s.Add(At(5, 2));
    EXPECT_FALSE(s.AchievedRate());
}

}  // namespace
}  // namespace status_host
