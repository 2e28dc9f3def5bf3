// What the context tests share: a test thread in the multithreaded apartment,
// a check that every fake object was released, and a way to run a step on a
// thread of its own (whose apartment state starts empty).
#pragma once

#include "fake_wmi.h"

#include <test_support/wait.h>

#include <gtest/gtest.h>

class ComTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
    void TearDown() override {
        CoUninitialize();
        EXPECT_EQ(fake::LiveObjects(), 0) << "a fake COM object was leaked or released too often";
    }
};

using test_support::OnFreshThread;
