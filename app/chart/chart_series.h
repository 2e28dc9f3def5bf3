// The samples of one channel kept for the chart, in bounded memory: up to
// kBuckets stretches of equally many consecutive samples, each keeping its
// lowest and highest value (so peaks survive) and whether the process was not
// running in it. When the stretches run out, neighbours are merged pairwise
// and each new stretch takes twice as many samples.
#pragma once

#include "run/sample.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace status_host {

class ChartSeries {
public:
    // Twice the chart's pixel columns: more than it can draw.
    static constexpr size_t kBuckets = 2048;

    void Add(const Sample& sample);

    // In time order: each stretch's lowest and highest sample (one when they
    // are the same sample) and, where the process was not running, its first
    // not-running sample; and the last sample, so the chart ends where the
    // run did.
    std::vector<Sample> Points() const;

    uint64_t Count() const { return count_; }
    size_t SamplesPerBucket() const { return perBucket_; }

private:
    struct Bucket {
        bool hasValue = false;
        Sample low;
        Sample high;
        bool hasGap = false;
        Sample gap;  // the first not-running sample
        size_t samples = 0;
    };

    static void Merge(Bucket& into, const Bucket& from);
    void Halve();

    std::vector<Bucket> buckets_;
    size_t perBucket_ = 1;
    uint64_t count_ = 0;
    Sample last_;
};

}  // namespace status_host
