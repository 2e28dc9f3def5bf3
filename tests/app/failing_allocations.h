// Allocation that fails on purpose, to show that no exception leaves a thread
// that status-host starts: while a FailingAllocations object lives, every
// operator new on a thread other than the one that made it throws
// std::bad_alloc. This test program replaces the global operator new and
// delete for it (with malloc and free underneath, as the default ones do).
#pragma once

namespace status_host_test {

class FailingAllocations {
public:
    FailingAllocations();
    ~FailingAllocations();
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;
};

}  // namespace status_host_test
