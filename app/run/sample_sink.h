// The data callback that status-host registers with the plug-in. It runs on
// the plug-in's acquisition threads, so it only decodes the value by the
// channel's kind and pushes it onto the bounded queue: no lock, no allocation,
// no I/O.
#pragma once

#include "run/channel_catalog.h"
#include "metrics/latest_values.h"
#include "run/sample_queue.h"

#include <rix/data_callback.h>

#include <atomic>
#include <cstdint>

namespace status_host {

class SampleSink {
public:
    // With `latest`, what the full queue refuses is also counted per channel there.
    SampleSink(const ChannelCatalog& catalog, SampleQueue& queue, LatestValues* latest = nullptr)
        : catalog_(catalog), queue_(queue), latest_(latest) {}

    LONG Deliver(DWORD channelId, DWORD sampleCount, const LONGLONG* timeStamp, const void* value);

    uint64_t Received() const { return received_.load(std::memory_order_relaxed); }
    // Samples whose channel id the configuration does not name.
    uint64_t UnknownChannel() const { return unknownChannel_.load(std::memory_order_relaxed); }
    // Calls without a time stamp or value, or with a sample count other than 1.
    uint64_t Malformed() const { return malformed_.load(std::memory_order_relaxed); }

private:
    const ChannelCatalog& catalog_;
    SampleQueue& queue_;
    LatestValues* latest_;
    std::atomic<uint64_t> received_{0};
    std::atomic<uint64_t> unknownChannel_{0};
    std::atomic<uint64_t> malformed_{0};
};

// The callback handed to SetCallbacks. The plug-in's callback carries no user
// pointer, so the one sink it delivers to is process-wide; ActiveSinkScope
// installs it for the length of a run (null: samples are ignored).
LONG RIX_CDECL DataCallbackEntry(DWORD channelId, DWORD sampleCount, const LONGLONG* timeStamp,
                                 DWORD reserved, const void* value);

class ActiveSinkScope {
public:
    explicit ActiveSinkScope(SampleSink& sink);
    ~ActiveSinkScope();
    ActiveSinkScope(const ActiveSinkScope&) = delete;
    ActiveSinkScope& operator=(const ActiveSinkScope&) = delete;
};

}  // namespace status_host
