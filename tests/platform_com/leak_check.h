// A test base that fails a test which leaves COM objects or BSTRs of the
// runtime alive. Delivery threads may drop their last references a moment
// after a call returns, so the check waits (generously) for the counts to settle.
#pragma once

#include <platform/com_diagnostics.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace platform::testing {

inline bool WaitFor(const auto& condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class LeakCheckedTest : public ::testing::Test {
protected:
    void SetUp() override {
        objectsBefore_ = diagnostics::LiveComObjects();
        bstrsBefore_ = diagnostics::LiveBstrs();
    }
    void TearDown() override {
        WaitFor([&] {
            return diagnostics::LiveComObjects() == objectsBefore_ &&
                   diagnostics::LiveBstrs() == bstrsBefore_;
        });
        EXPECT_EQ(diagnostics::LiveComObjects(), objectsBefore_) << "COM objects of the runtime leaked";
        EXPECT_EQ(diagnostics::LiveBstrs(), bstrsBefore_) << "BSTRs leaked";
    }

private:
    long objectsBefore_ = 0;
    long bstrsBefore_ = 0;
};

// Runs `body` on a new thread, which starts outside any apartment.
template <class Body>
void OnFreshThread(Body body) {
    std::thread thread(body);
    thread.join();
}

}  // namespace platform::testing
