// Allocations made to fail on purpose, for every suite: while a
// FailingAllocations lives, chosen calls of the global operator new throw
// std::bad_alloc (the nothrow forms return null). The support library replaces
// operator new and delete for it (malloc and free underneath, as the default
// ones do); a suite that uses it gets the replacement.
#pragma once

#include <utility>

namespace test_support {

class FailingAllocations {
public:
    // The allocation `n` allocations from now (0: the next one), on any
    // thread, fails; only that one.
    static FailingAllocations Nth(long n);
    // Every `every`-th allocation made on a thread other than the calling one
    // fails (1: each one); the calling thread's allocations never do.
    static FailingAllocations OnOtherThreads(long every = 1);

    FailingAllocations(FailingAllocations&& other) noexcept : armed_(std::exchange(other.armed_, false)) {}
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;
    FailingAllocations& operator=(FailingAllocations&&) = delete;
    // Ends the failures.
    ~FailingAllocations();

    // How many allocations have failed since this was armed.
    long Failures() const;

private:
    FailingAllocations() = default;
    bool armed_ = true;
};

// Runs `body` with the n-th of its allocations failing, for n = 0, 1, 2, ...
// until a run makes fewer than n + 1 allocations (none failed), `check(n,
// failed)` returns false, or `limit` runs have been made. `check` is called
// after each run, with `failed` false for a run that no failure reached.
// Returns the number of runs. One runner for every suite, as pugixml's test
// main counts down its allocations.
template <typename Body, typename Check>
long ForEachFailingAllocation(Body body, Check check, long limit = 100000) {
    for (long n = 0; n < limit; ++n) {
        bool failed = false;
        {
            FailingAllocations failing = FailingAllocations::Nth(n);
            body();
            failed = failing.Failures() > 0;
        }
        if (!check(n, failed) || !failed) {
            return n + 1;
        }
    }
    return limit;
}

}  // namespace test_support
