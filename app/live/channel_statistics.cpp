#include "live/channel_statistics.h"

#include <algorithm>

namespace status_host {

void ChannelStatistics::Add(const Sample& sample) {
    if (count_ == 0) {
        firstTime_ = sample.timeStamp;
    }
    lastTime_ = sample.timeStamp;
    ++count_;
    latestNotRunning_ = sample.notRunning;
    if (sample.notRunning) {
        return;
    }
    if (valueCount_ == 0) {
        min_ = max_ = sample.value;
    } else {
        min_ = std::min(min_, sample.value);
        max_ = std::max(max_, sample.value);
    }
    ++valueCount_;
    sum_ += sample.value;
    latest_ = sample.value;
}

std::optional<uint32_t> ChannelStatistics::Latest() const {
    if (count_ == 0 || latestNotRunning_) {
        return std::nullopt;
    }
    return latest_;
}

std::optional<uint32_t> ChannelStatistics::Min() const {
    return valueCount_ ? std::optional<uint32_t>(min_) : std::nullopt;
}

std::optional<uint32_t> ChannelStatistics::Max() const {
    return valueCount_ ? std::optional<uint32_t>(max_) : std::nullopt;
}

std::optional<double> ChannelStatistics::Mean() const {
    if (valueCount_ == 0) {
        return std::nullopt;
    }
    return static_cast<double>(sum_) / static_cast<double>(valueCount_);
}

std::optional<double> ChannelStatistics::AchievedRate() const {
    if (count_ < 2 || lastTime_ <= firstTime_) {
        return std::nullopt;
    }
    const double seconds = static_cast<double>(lastTime_ - firstTime_) / 1e7;
    return static_cast<double>(count_ - 1) / seconds;
}

}  // namespace status_host
