/*
 * Moves samples from the queue to their consumers on a dedicated thread. Each pass of Run takes a
 * mark, calls Drain and waits on that mark; Drain pops small chunks, adds them to the statistics
 * under a mutex and then feeds the latest values, the kept series and the recording without it.
 * Snapshot may be called while the thread runs, whereas the series are unlocked and wait for Stop
 * to join.
 */
#include "run/sample_pump.h"

#include "recording/record_format.h"

namespace status_host {

// The statistics and series get one slot per catalog channel, so one IndexOf result indexes both.
// Queue and catalog are held by reference and must outlive the pump.
SamplePump::SamplePump(SampleQueue& queue, const ChannelCatalog& catalog, RecordingFile* recording,
                       bool keepSeries, std::chrono::milliseconds batchInterval)
    : queue_(queue),
      catalog_(catalog),
      recording_(recording),
      keepSeries_(keepSeries),
      batchInterval_(batchInterval),
      statistics_(catalog.Channels().size()),
      series_(catalog.Channels().size()) {}

SamplePump::~SamplePump() {
    // Destroying a std::thread that is still joinable would terminate the process.
    Stop();
}

void SamplePump::Start() {
    thread_ = std::thread([this] { Run(); });
}

void SamplePump::Stop() {
    // The flag is set before the wake. The other way round, the pump could take its mark after the
    // wake, still see no stop and then sleep until the next push.
    stopRequested_.store(true, std::memory_order_release);
    queue_.Wake();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void SamplePump::Run() {
    try {
        for (;;) {
            // Taken before the drain, so a sample pushed between the drain and the wait changes
            // the signal and the wait returns at once.
            const uint32_t mark = queue_.Mark();
            Drain();
            if (stopRequested_.load(std::memory_order_acquire)) {
                break;
            }
            const auto drained = std::chrono::steady_clock::now();
            queue_.WaitForSamples(mark);
            // Samples that come close together are taken in one batch.
            if (!stopRequested_.load(std::memory_order_acquire)) {
                // Counted from the end of the drain: with 20 ms, a sample arriving after 5 ms
                // waits 15 more, one arriving after 30 ms none.
                std::this_thread::sleep_until(drained + batchInterval_);
            }
        }
        // One Drain stops at about kBatch samples, so it is repeated until it finds the queue
        // empty.
        while (Drain() > 0) {
        }
    } catch (const std::exception& failure) {
        // Out of memory for a batch or the kept series (std::bad_alloc, or
        // std::length_error): the thread ends, and the run with it.
        try {
            // Copying the text may itself run out of memory; the error then stays empty, but the
            // failure is still reported.
            error_ = failure.what();
        } catch (const std::exception&) {
        }
        // Stored after the text with release order, so a reader that sees Failed() also sees the
        // finished error_.
        failed_.store(true, std::memory_order_release);
    }
}

// Returns the number of samples popped, including those of channels the catalog does not know.
size_t SamplePump::Drain() {
    // Bounded batches keep the statistics lock short for the live view.
    constexpr size_t kBatch = 4096;
    Sample samples[64];
    size_t total = 0;
    size_t batched = 0;
    batch_.clear();
    // Once the recording has failed, the rest of the run is not formatted for it.
    RecordingFile* recording = recording_ && !recording_->Failed() ? recording_ : nullptr;
    while (total < kBatch) {
        size_t n = 0;
        while (n < std::size(samples) && queue_.TryPop(samples[n])) {
            ++n;
        }
        if (n == 0) {
            break;
        }
        {
            std::lock_guard lock(statisticsMutex_);
            for (size_t i = 0; i < n; ++i) {
                const int index = catalog_.IndexOf(samples[i].channelId);
                if (index >= 0) {
                    statistics_[static_cast<size_t>(index)].Add(samples[i]);
                }
            }
        }
        // A second pass outside the lock, so that formatting record lines does not hold up
        // Snapshot.
        for (size_t i = 0; i < n; ++i) {
            const int index = catalog_.IndexOf(samples[i].channelId);
            if (index < 0) {
                continue;
            }
            if (latest_) {
                latest_->Store(static_cast<size_t>(index), samples[i]);
            }
            if (keepSeries_) {
                series_[static_cast<size_t>(index)].Add(samples[i]);
            }
            if (recording) {
                batch_ += RecordLine(recording->Format(), samples[i],
                                     &catalog_.Channels()[static_cast<size_t>(index)]);
                ++batched;
            }
        }
        total += n;
    }
    if (recording && batched > 0) {
        recording->Append(batch_, batched);
    }
    return total;
}

std::vector<std::vector<Sample>> SamplePump::Series() const {
    std::vector<std::vector<Sample>> series;
    series.reserve(series_.size());
    for (const ChartSeries& channel : series_) {
        series.push_back(channel.Points());
    }
    return series;
}

StatisticsSnapshot SamplePump::Snapshot() const {
    std::lock_guard lock(statisticsMutex_);
    return StatisticsSnapshot{statistics_};
}

}  // namespace status_host
