/*
 * Passes samples between threads through a ring of cells without a lock. Positions only count up,
 * and the mask maps them to cells; a cell's sequence equals the position when it is free for a
 * push and the position plus one when it holds a sample to pop. A separate signal counter lets the
 * consumer sleep: it takes a mark, drains the queue and then waits for the counter to differ from
 * the mark.
 */
#include "run/sample_queue.h"

namespace status_host {
namespace {

// 5 gives 8, and 0 or 1 gives 2. A power of two lets `position & mask_` stand in for a modulo.
size_t RoundUpToPowerOfTwo(size_t value) {
    size_t power = 2;
    while (power < value) {
        power <<= 1;
    }
    return power;
}

}  // namespace

SampleQueue::SampleQueue(size_t capacity)
    : mask_(RoundUpToPowerOfTwo(capacity) - 1), cells_(new Cell[mask_ + 1]) {
    for (size_t i = 0; i <= mask_; ++i) {
        cells_[i].sequence.store(i, std::memory_order_relaxed);
    }
}

bool SampleQueue::TryPush(const Sample& sample) {
    size_t position = enqueuePos_.load(std::memory_order_relaxed);
    for (;;) {
        Cell& cell = cells_[position & mask_];
        const size_t sequence = cell.sequence.load(std::memory_order_acquire);
        // Zero means free for this position, negative that the cell still holds last lap's sample
        // (full), positive that another producer took the position.
        const auto difference = static_cast<intptr_t>(sequence) - static_cast<intptr_t>(position);
        if (difference == 0) {
            if (enqueuePos_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                cell.sample = sample;
                // Published only after the sample is written; the release pairs with the acquire
                // in TryPop.
                cell.sequence.store(position + 1, std::memory_order_release);
                pushed_.fetch_add(1, std::memory_order_relaxed);
                Wake();
                return true;
            }
        } else if (difference < 0) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return false;
        } else {
            position = enqueuePos_.load(std::memory_order_relaxed);
        }
    }
}

bool SampleQueue::TryPop(Sample& sample) {
    size_t position = dequeuePos_.load(std::memory_order_relaxed);
    for (;;) {
        Cell& cell = cells_[position & mask_];
        const size_t sequence = cell.sequence.load(std::memory_order_acquire);
        const auto difference = static_cast<intptr_t>(sequence) - static_cast<intptr_t>(position + 1);
        if (difference == 0) {
            if (dequeuePos_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                sample = cell.sample;
                // Frees the cell for the next lap. With 8 cells, position 3 goes from 3 to 4 when
                // pushed and to 11 when popped, which is what position 11 expects in the same
                // cell.
                cell.sequence.store(position + mask_ + 1, std::memory_order_release);
                return true;
            }
        } else if (difference < 0) {
            // Empty, or a producer has claimed this cell and not yet published it; its Wake
            // follows once it has.
            return false;
        } else {
            position = dequeuePos_.load(std::memory_order_relaxed);
        }
    }
}

void SampleQueue::WaitForSamples(uint32_t mark) const {
    // A push after `mark` was taken has changed the signal, so the wait below
    // returns at once; one before it is in the queue, which is looked at
    // first.
    const size_t position = dequeuePos_.load(std::memory_order_relaxed);
    if (cells_[position & mask_].sequence.load(std::memory_order_acquire) == position + 1) {
        return;
    }
    signal_.wait(mark);
}

void SampleQueue::Wake() {
    signal_.fetch_add(1);
    // Only a system call when the consumer waits.
    signal_.notify_one();
}

}  // namespace status_host
