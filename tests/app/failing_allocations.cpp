#include "failing_allocations.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

namespace status_host_test {
namespace {

std::atomic<bool> failing{false};
std::thread::id sparedThread;

}  // namespace

FailingAllocations::FailingAllocations() {
    sparedThread = std::this_thread::get_id();
    failing.store(true, std::memory_order_release);
}

FailingAllocations::~FailingAllocations() {
    failing.store(false, std::memory_order_release);
}

}  // namespace status_host_test

void* operator new(std::size_t size) {
    using namespace status_host_test;
    if (failing.load(std::memory_order_acquire) && std::this_thread::get_id() != sparedThread) {
        throw std::bad_alloc();
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}

void operator delete(void* memory) noexcept {
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}

// The nothrow forms too (std::stable_sort takes its buffer through them), so
// that every form of new pairs with the deletes above.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    using namespace status_host_test;
    if (failing.load(std::memory_order_acquire) && std::this_thread::get_id() != sparedThread) {
        return nullptr;
    }
    return std::malloc(size == 0 ? 1 : size);
}

void operator delete(void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
