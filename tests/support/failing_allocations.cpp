#include <test_support/failing_allocations.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

namespace test_support {
namespace {

// The armed mode. Nth counts `countdown` down on every thread; OtherThreads
// counts allocations off the spared thread and fails each `every`-th.
enum class Mode { Off, Nth, OtherThreads };

std::atomic<Mode> mode{Mode::Off};
std::atomic<long> countdown{-1};
std::atomic<long> every{1};
std::atomic<long> seen{0};
std::atomic<long> failures{0};
std::thread::id sparedThread;

bool FailThisAllocation() noexcept {
    switch (mode.load(std::memory_order_acquire)) {
    case Mode::Off: return false;
    case Mode::Nth: {
        long left = countdown.load(std::memory_order_relaxed);
        while (left >= 0) {
            if (countdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
                return left == 0;
            }
        }
        return false;
    }
    case Mode::OtherThreads:
        if (std::this_thread::get_id() == sparedThread) {
            return false;
        }
        return (seen.fetch_add(1, std::memory_order_relaxed) + 1) % every.load(std::memory_order_relaxed) ==
               0;
    }
    return false;
}

bool CountedFailure() noexcept {
    if (!FailThisAllocation()) {
        return false;
    }
    failures.fetch_add(1, std::memory_order_relaxed);
    return true;
}

}  // namespace

FailingAllocations FailingAllocations::Nth(long n) {
    failures.store(0);
    countdown.store(n);
    mode.store(Mode::Nth, std::memory_order_release);
    return FailingAllocations();
}

FailingAllocations FailingAllocations::OnOtherThreads(long everyNth) {
    failures.store(0);
    seen.store(0);
    every.store(everyNth < 1 ? 1 : everyNth);
    sparedThread = std::this_thread::get_id();
    mode.store(Mode::OtherThreads, std::memory_order_release);
    return FailingAllocations();
}

FailingAllocations::~FailingAllocations() {
    if (armed_) {
        mode.store(Mode::Off, std::memory_order_release);
        countdown.store(-1);
    }
}

long FailingAllocations::Failures() const {
    return failures.load();
}

}  // namespace test_support

void* operator new(std::size_t size) {
    if (test_support::CountedFailure()) {
        throw std::bad_alloc();
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}

// Every form is replaced, so that each allocation is freed by its own pair
// (std::stable_sort takes its buffer through the nothrow form).
void* operator new[](std::size_t size) {
    return operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return test_support::CountedFailure() ? nullptr : std::malloc(size == 0 ? 1 : size);
}

void* operator new[](std::size_t size, const std::nothrow_t& nothrow) noexcept {
    return operator new(size, nothrow);
}

// The replaced pair is malloc and free; GCC takes the free for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept {
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}

void operator delete[](void* memory) noexcept {
    std::free(memory);
}

void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}

void operator delete(void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}

void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
#pragma GCC diagnostic pop
