#include "chart/chart_series.h"

#include <algorithm>

namespace status_host {

void ChartSeries::Merge(Bucket& into, const Bucket& from) {
    if (from.hasValue) {
        if (!into.hasValue || from.low.value < into.low.value) {
            into.low = from.low;
        }
        if (!into.hasValue || from.high.value > into.high.value) {
            into.high = from.high;
        }
        into.hasValue = true;
    }
    if (from.hasGap && !into.hasGap) {
        into.gap = from.gap;
        into.hasGap = true;
    }
    into.samples += from.samples;
}

void ChartSeries::Halve() {
    size_t kept = 0;
    for (size_t i = 0; i < buckets_.size(); i += 2, ++kept) {
        Bucket merged = buckets_[i];
        if (i + 1 < buckets_.size()) {
            Merge(merged, buckets_[i + 1]);
        }
        buckets_[kept] = merged;
    }
    buckets_.resize(kept);
    perBucket_ *= 2;
}

void ChartSeries::Add(const Sample& sample) {
    if (buckets_.empty() || buckets_.back().samples >= perBucket_) {
        if (buckets_.size() == kBuckets) {
            Halve();
        }
        if (buckets_.empty() || buckets_.back().samples >= perBucket_) {
            if (buckets_.capacity() == 0) {
                buckets_.reserve(kBuckets);
            }
            buckets_.emplace_back();
        }
    }
    Bucket single;
    single.samples = 1;
    if (sample.notRunning) {
        single.hasGap = true;
        single.gap = sample;
    } else {
        single.hasValue = true;
        single.low = sample;
        single.high = sample;
    }
    Merge(buckets_.back(), single);
    ++count_;
    last_ = sample;
}

std::vector<Sample> ChartSeries::Points() const {
    std::vector<Sample> points;
    points.reserve(buckets_.size() * 3);
    for (const Bucket& bucket : buckets_) {
        const size_t first = points.size();
        if (bucket.hasValue) {
            points.push_back(bucket.low);
            if (bucket.high.timeStamp != bucket.low.timeStamp || bucket.high.value != bucket.low.value) {
                points.push_back(bucket.high);
            }
        }
        if (bucket.hasGap) {
            points.push_back(bucket.gap);
        }
        std::stable_sort(points.begin() + static_cast<std::ptrdiff_t>(first), points.end(),
                         [](const Sample& a, const Sample& b) { return a.timeStamp < b.timeStamp; });
    }
    if (count_ > 0 && (points.empty() || points.back().timeStamp != last_.timeStamp ||
                       points.back().notRunning != last_.notRunning)) {
        points.push_back(last_);
    }
    return points;
}

}  // namespace status_host
