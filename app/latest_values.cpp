#include "latest_values.h"

namespace status_host {
namespace {

constexpr uint64_t kPresentBit = uint64_t{1} << 63;
constexpr uint64_t kNotRunningBit = uint64_t{1} << 62;

}  // namespace

LatestValues::LatestValues(size_t channelCount) : size_(channelCount), slots_(new Slot[channelCount]) {}

void LatestValues::Store(size_t index, const Sample& sample) {
    Slot& slot = slots_[index];
    const uint32_t sequence = slot.sequence.load(std::memory_order_relaxed);
    slot.sequence.store(sequence + 1, std::memory_order_relaxed);
    // The odd sequence must be visible before any of the new fields.
    std::atomic_thread_fence(std::memory_order_release);
    slot.packed.store(kPresentBit | (sample.notRunning ? kNotRunningBit : 0) | sample.value,
                      std::memory_order_relaxed);
    slot.timeStamp.store(sample.timeStamp, std::memory_order_relaxed);
    slot.delivered.store(slot.delivered.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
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
        packed = slot.packed.load(std::memory_order_relaxed);
        reading.timeStamp = slot.timeStamp.load(std::memory_order_relaxed);
        reading.delivered = slot.delivered.load(std::memory_order_relaxed);
        // The field loads must complete before the sequence is checked again.
        std::atomic_thread_fence(std::memory_order_acquire);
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
