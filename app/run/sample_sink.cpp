/*
 * Turns the plug-in's raw callback into a Sample and offers it to the queue. DataCallbackEntry
 * finds the current sink through a process-wide atomic pointer that ActiveSinkScope sets and
 * clears, and Deliver checks the arguments, decodes the value and pushes it.
 */
#include "run/sample_sink.h"

#include <cstring>

namespace status_host {
namespace {

std::atomic<SampleSink*> activeSink{nullptr};

constexpr uint8_t kNotRunning = 255;

}  // namespace

LONG SampleSink::Deliver(DWORD channelId, DWORD sampleCount, const LONGLONG* timeStamp, const void* value) {
    // Counted before the checks, so the total includes malformed, unknown and dropped samples.
    received_.fetch_add(1, std::memory_order_relaxed);
    if (timeStamp == nullptr || value == nullptr || sampleCount != 1) {
        malformed_.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    const ChannelInfo* channel = catalog_.Find(channelId);
    if (channel == nullptr) {
        // Without the channel's kind the value's size is unknown: do not read it.
        unknownChannel_.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    Sample sample;
    sample.timeStamp = *timeStamp;
    sample.channelId = channelId;
    if (KindValueSize(channel->kind) == 1) {
        uint8_t byte = 0;
        std::memcpy(&byte, value, 1);
        sample.value = byte;
        // 255 marks an empty process list only for kinds that carry the mark; for other one-byte
        // kinds it is an ordinary value.
        sample.notRunning = KindInfo(channel->kind).notRunningMark && byte == kNotRunning;
    } else {
        std::memcpy(&sample.value, value, sizeof(uint32_t));
    }
    if (!queue_.TryPush(sample) && latest_) {
        // The pointer difference is the channel's index, which requires Find to point into
        // Channels().
        latest_->CountDropped(static_cast<size_t>(channel - catalog_.Channels().data()));
    }
    return 0;
}

LONG RIX_CDECL DataCallbackEntry(DWORD channelId, DWORD sampleCount, const LONGLONG* timeStamp,
                                 DWORD /*reserved*/, const void* value) {
    SampleSink* sink = activeSink.load(std::memory_order_acquire);
    return sink ? sink->Deliver(channelId, sampleCount, timeStamp, value) : 0;
}

ActiveSinkScope::ActiveSinkScope(SampleSink& sink) {
    activeSink.store(&sink, std::memory_order_release);
}

// Clearing does not wait for a callback that has already loaded the pointer, so the sink must
// outlive such calls.
ActiveSinkScope::~ActiveSinkScope() {
    activeSink.store(nullptr, std::memory_order_release);
}

}  // namespace status_host
