// Running statistics of one channel: count, minimum, mean, maximum, latest
// value and achieved rate. Samples of an empty process list count separately
// and do not enter the numbers.
#pragma once

#include "run/sample.h"

#include <cstdint>
#include <optional>

namespace status_host {

class ChannelStatistics {
public:
    void Add(const Sample& sample);

    uint64_t Count() const { return count_; }            // every sample received
    uint64_t ValueCount() const { return valueCount_; }  // samples with a value
    uint64_t NotRunningCount() const { return count_ - valueCount_; }
    bool LatestNotRunning() const { return latestNotRunning_; }
    std::optional<uint32_t> Latest() const;
    std::optional<uint32_t> Min() const;
    std::optional<uint32_t> Max() const;
    std::optional<double> Mean() const;
    // Samples per second between the first and the latest time stamp; nullopt
    // until two samples with distinct time stamps have arrived.
    std::optional<double> AchievedRate() const;

private:
    uint64_t count_ = 0;
    uint64_t valueCount_ = 0;
    uint32_t min_ = 0;
    uint32_t max_ = 0;
    uint32_t latest_ = 0;
    bool latestNotRunning_ = false;
    // Exact: 2^64 / 2^32 values before it could wrap.
    uint64_t sum_ = 0;
    int64_t firstTime_ = 0;
    int64_t lastTime_ = 0;
};

}  // namespace status_host
