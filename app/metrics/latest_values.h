// The latest sample of each channel and its delivered and dropped counts, for
// the metrics server. The sample pump is the one writer of the samples; the
// data callback counts what the full queue refused; any thread reads. Reads
// never wait on the writer and the writer never waits on a reader: each slot is
// a sequence lock (the reader retries the few loads if a store overlapped).
#pragma once

#include "run/sample.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace status_host {

struct LatestReading {
    bool present = false;     // a sample has arrived
    bool notRunning = false;  // process CPU load of an empty process list
    uint32_t value = 0;
    int64_t timeStamp = 0;   // 100-ns units since the Unix epoch
    uint64_t delivered = 0;  // samples that reached status-host's consumers
    uint64_t dropped = 0;    // samples the full queue refused
    // Each sample's value times its interval (since the sample before it, in
    // 100-ns units), summed; a "not running" sample counts 0. A load's busy time.
    uint64_t integral = 0;
};

class LatestValues {
public:
    // One slot per channel of the catalog, by index.
    explicit LatestValues(size_t channelCount);
    LatestValues(const LatestValues&) = delete;
    LatestValues& operator=(const LatestValues&) = delete;

    size_t Size() const { return size_; }

    // The pump thread only (one writer).
    void Store(size_t index, const Sample& sample);
    // Any thread, including the data callback: one atomic increment.
    void CountDropped(size_t index);
    // Any thread.
    LatestReading Read(size_t index) const;

private:
    struct Slot {
        std::atomic<uint32_t> sequence{0};  // odd while a store is under way
        std::atomic<uint64_t> packed{0};    // value, notRunning and present bits
        std::atomic<int64_t> timeStamp{0};
        std::atomic<uint64_t> delivered{0};
        std::atomic<uint64_t> dropped{0};
        std::atomic<uint64_t> integral{0};
    };

    size_t size_;
    std::unique_ptr<Slot[]> slots_;
};

}  // namespace status_host
