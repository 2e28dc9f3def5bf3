// A node factory whose construction fails (an allocation, a mutex, an event)
// ends as a refused load: the plug-in catches the exception, since none may
// cross into the host library (on Windows it has a runtime of its own), and
// reports it; the load fails with RIX_E_NODE_CREATION_FAILED and the earlier
// tree stays, whole.
#include "driver_test_support.h"

#include <driver/status_configuration.h>
#include <rix/result_codes.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Allocation made to fail on purpose, as pugixml's tests do: once armed with
// n, the allocation n allocations later throws std::bad_alloc, and only that one.
std::atomic<long> allocationsBeforeFailure{-1};

bool FailThisAllocation() {
    long left = allocationsBeforeFailure.load(std::memory_order_relaxed);
    while (left >= 0) {
        if (allocationsBeforeFailure.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
            return left == 0;
        }
    }
    return false;
}

}  // namespace

void* operator new(std::size_t size) {
    if (FailThisAllocation()) {
        throw std::bad_alloc();
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}

// Every form is replaced, so that each allocation is freed by its own pair.
void* operator new[](std::size_t size) {
    return operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return FailThisAllocation() ? nullptr : std::malloc(size == 0 ? 1 : size);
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

namespace {

constexpr const WCHAR* kType = WSTR("32514E44-0001-14F7-5354-415455532020");

// Every allocation of a load made to fail in turn, until the load needs no
// more: each one that fails is a refusal that keeps the earlier tree (two
// systems), never a crash, and among them are failures inside the factories.
TEST(NodeFactories, AFailedCreationRefusesTheLoadAndKeepsTheEarlierTree) {
    test::TempFile earlier(test::Configuration(test::System(test::Module(256, test::Channel(257, 1, 10))) +
                                               test::System(test::Module(256, test::Channel(258, 2, 1)))));
    const std::string processModule =
        test::Module(512, test::Channel(513, 4, 1), test::ModuleOptions().Parameters(test::ProcessName("x")));
    test::TempFile next(test::Configuration(test::System(
        test::Module(256, test::Channel(257, 1, 10) + test::Channel(259, 3, 1)) + processModule)));

    CStatusConfiguration root;
    ASSERT_EQ(root.Load(earlier.Wide().c_str(), kType), S_OK);
    ASSERT_EQ(root.GetChildNodeCount(), 2);

    const auto nextPath = next.Wide();  // made before any allocation is set to fail
    int creationFailures = 0;
    HRESULT result = E_FAIL;
    for (long n = 0; n < 20000 && FAILED(result); ++n) {
        allocationsBeforeFailure.store(n);
        result = root.Load(nextPath.c_str(), kType);
        allocationsBeforeFailure.store(-1);
        if (FAILED(result)) {
            ASSERT_TRUE(result == RIX_E_NODE_CREATION_FAILED || result == E_OUTOFMEMORY)
                << "allocation " << n << " gave " << std::hex << result;
            ASSERT_EQ(root.GetChildNodeCount(), 2) << "allocation " << n << " left a partial tree";
            creationFailures += result == RIX_E_NODE_CREATION_FAILED ? 1 : 0;
        }
    }
    EXPECT_EQ(result, S_OK) << "the load succeeds once no allocation fails";
    EXPECT_EQ(root.GetChildNodeCount(), 1);
    EXPECT_GT(creationFailures, 0);
}

}  // namespace
