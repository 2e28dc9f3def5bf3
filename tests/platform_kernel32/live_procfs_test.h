// Base of the tests that read the machine's own /proc: each test must close
// every platform handle that it opens.
#pragma once

#include "procfs/procfs.h"

#include <platform/handle_diagnostics.h>

#include <gtest/gtest.h>

namespace test {

class LiveProcfsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(platform::procfs::Root(), "/proc") << "the live tests read the machine's own /proc";
        liveHandles = PlatformLiveHandleCount();
    }
    void TearDown() override {
        EXPECT_EQ(PlatformLiveHandleCount(), liveHandles) << "a handle was left open";
    }
    DWORD liveHandles = 0;
};

}  // namespace test
