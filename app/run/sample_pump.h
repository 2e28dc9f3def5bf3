// The consumer side of the sample queue: a thread of its own that drains the
// queue into the per-channel statistics, the recording and (when a chart is
// wanted) the kept series. Stop() drains what is left, so every queued sample
// reaches the recording before it is closed. No exception leaves the thread:
// one that fails ends and says so through Failed(), and the run then ends.
#pragma once

#include "run/channel_catalog.h"
#include "live/channel_statistics.h"
#include "chart/chart_series.h"
#include "metrics/latest_values.h"
#include "recording/recording_file.h"
#include "run/sample_queue.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace status_host {

struct StatisticsSnapshot {
    std::vector<ChannelStatistics> channels;  // parallel to the catalog's channels
};

class SamplePump {
public:
    // `recording` may be null. With `keepSeries` the samples are kept for the
    // chart, in bounded memory per channel (ChartSeries).
    // The pump sleeps until a sample is queued, and then drains at most once
    // every `batchInterval`, so a fast channel costs it a bounded number of
    // wake-ups and an idle run none.
    SamplePump(SampleQueue& queue, const ChannelCatalog& catalog, RecordingFile* recording, bool keepSeries,
               std::chrono::milliseconds batchInterval = std::chrono::milliseconds(20));
    ~SamplePump();
    SamplePump(const SamplePump&) = delete;
    SamplePump& operator=(const SamplePump&) = delete;

    // Before Start: also keep each channel's latest sample there (for --serve).
    void KeepLatest(LatestValues* latest) { latest_ = latest; }
    void Start();
    // Ends the thread after a last drain of the queue. Idempotent.
    void Stop();

    // Any thread: true once the thread has failed (out of memory) and ended;
    // what was still queued then is not delivered. Error() tells why.
    bool Failed() const { return failed_.load(std::memory_order_acquire); }
    // Read after Failed() is true.
    const std::string& Error() const { return error_; }

    StatisticsSnapshot Snapshot() const;
    // Valid after Stop(): the kept samples of each channel, in arrival order.
    std::vector<std::vector<Sample>> Series() const;

private:
    void Run();
    size_t Drain();

    SampleQueue& queue_;
    const ChannelCatalog& catalog_;
    RecordingFile* recording_;
    LatestValues* latest_ = nullptr;
    bool keepSeries_;
    std::chrono::milliseconds batchInterval_;

    mutable std::mutex statisticsMutex_;
    std::vector<ChannelStatistics> statistics_;
    std::vector<ChartSeries> series_;
    std::string batch_;

    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> failed_{false};
    std::string error_;
    std::thread thread_;
};

}  // namespace status_host
