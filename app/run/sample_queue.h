// A bounded multi-producer queue of samples. Producers are the plug-in's
// acquisition threads, inside the data callback: a push never blocks and never
// allocates; when the queue is full the sample is counted as dropped.
//
// The algorithm is Dmitry Vyukov's bounded MPMC queue: each cell carries a
// sequence number that says whether it is free for the producer at a given
// position or filled for the consumer, so producers only race on one
// compare-and-swap of the enqueue position.
#pragma once

#include "run/sample.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace status_host {

class SampleQueue {
public:
    // Capacity is rounded up to a power of two, at least 2.
    explicit SampleQueue(size_t capacity);
    SampleQueue(const SampleQueue&) = delete;
    SampleQueue& operator=(const SampleQueue&) = delete;

    size_t Capacity() const { return mask_ + 1; }

    // False (and the drop counted) when full. Any thread.
    bool TryPush(const Sample& sample);
    // False when empty. Any thread.
    bool TryPop(Sample& sample);

    // The consumer's wait: returns once a sample is queued (at once when one
    // is) or Wake() was called since `mark` was taken with Mark(). A push
    // signals a waiting consumer without blocking and without a system call
    // when none waits.
    uint32_t Mark() const { return signal_.load(); }
    void WaitForSamples(uint32_t mark) const;
    // Ends a wait without a sample (a stop). Any thread.
    void Wake();

    uint64_t Pushed() const { return pushed_.load(std::memory_order_relaxed); }
    uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }

private:
    struct Cell {
        std::atomic<size_t> sequence;
        Sample sample;
    };

    size_t mask_;
    std::unique_ptr<Cell[]> cells_;
    alignas(64) std::atomic<size_t> enqueuePos_{0};
    alignas(64) std::atomic<size_t> dequeuePos_{0};
    alignas(64) std::atomic<uint64_t> pushed_{0};
    std::atomic<uint64_t> dropped_{0};
    // Moves on with every push and wake; the consumer waits for it to change.
    alignas(64) std::atomic<uint32_t> signal_{0};
};

}  // namespace status_host
