#include "metrics/latest_values.h"

namespace status_host {
namespace {

constexpr uint64_t kPresentBit = uint64_t{1} << 63;
constexpr uint64_t kNotRunningBit = uint64_t{1} << 62;

}  // namespace

LatestValues::LatestValues(size_t channelCount) : size_(channelCount), slots_(new Slot[channelCount]) {}

void LatestValues::Store(size_t index, const Sample& sample) {
    Slot& slot = slots_[index];
    // The one writer reads its own stores.
    const bool hadSample = (slot.packed.load(std::memory_order_relaxed) & kPresentBit) != 0;
    const int64_t previous = slot.timeStamp.load(std::memory_order_relaxed);
    uint64_t integral = slot.integral.load(std::memory_order_relaxed);
    // The first sample has no interval of its own; a time stamp that went
    // back adds nothing.
    if (hadSample && sample.timeStamp > previous && !sample.notRunning) {
        integral += uint64_t{sample.value} * static_cast<uint64_t>(sample.timeStamp - previous);
    }
    const uint32_t sequence = slot.sequence.load(std::memory_order_relaxed);
    slot.sequence.store(sequence + 1, std::memory_order_relaxed);
    // Release stores of the fields: a reader that sees a new field also sees the
    // odd sequence. (No fences: ThreadSanitizer does not model them.)
    slot.packed.store(kPresentBit | (sample.notRunning ? kNotRunningBit : 0) | sample.value,
                      std::memory_order_release);
    slot.timeStamp.store(sample.timeStamp, std::memory_order_release);
    slot.delivered.store(slot.delivered.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    slot.integral.store(integral, std::memory_order_release);
    slot.sequence.store(sequence + 2, std::memory_order_release);
}

void LatestValues::CountDropped(size_t index) {
    slots_[index].dropped.fetch_add(1, std::memory_order_relaxed);
}

LatestReading LatestValues::Read(size_t index) const {
    const Slot& slot = slots_[index];
    LatestReading reading;
    uint64_t packed = 0;
    for (;;) {
        const uint32_t before = slot.sequence.load(std::memory_order_acquire);
        // Acquire loads: the second sequence load cannot move before them.
        packed = slot.packed.load(std::memory_order_acquire);
        reading.timeStamp = slot.timeStamp.load(std::memory_order_acquire);
        reading.delivered = slot.delivered.load(std::memory_order_acquire);
        reading.integral = slot.integral.load(std::memory_order_acquire);
        const uint32_t after = slot.sequence.load(std::memory_order_relaxed);
        if (before == after && (before & 1) == 0) {
            break;
        }
    }
    reading.present = (packed & kPresentBit) != 0;
    reading.notRunning = (packed & kNotRunningBit) != 0;
    reading.value = static_cast<uint32_t>(packed);
    reading.dropped = slot.dropped.load(std::memory_order_relaxed);
    return reading;
}

}  // namespace status_host
