// The subscription against the machine's own process events: a child with a
// name of its own starts and ends, and the watch entry for that name is
// flagged each time.
#include "com_test_support.h"

#include <context/status_context.h>
#include <test_support/child_process.h>
#include <test_support/wait.h>

#include <gmock/gmock.h>

#include <chrono>
#include <string>

using ::testing::HasSubstr;

namespace {

bool WaitForFlag(std::atomic<bool>& flag, std::chrono::seconds limit) {
    return test_support::WaitUntil([&] { return flag.load(); }, limit);
}

TEST(ProcessWatchLive, AWatchedChildIsNoticedWhenItStartsAndWhenItEnds) {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    const test_support::ProgramCopy program("/bin/sleep", "statuswatch");
    const std::string& name = program.Name();

    auto context = CStatusContext::CreateUnshared();
    ASSERT_NE(context->wbemServices, nullptr);
    const std::u16string watched(name.begin(), name.end());
    std::atomic<bool> flag{false};
    context->AddWatch(new ProcessWatchEntry{watched.c_str(), &flag});
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(context->StartProcessWatch(), S_OK);

    test_support::ChildProcess child = test_support::StartProgram({program.Path(), "30"});
    // WMI looks once a second; a loaded machine gets generous time.
    EXPECT_TRUE(WaitForFlag(flag, std::chrono::seconds(15))) << "no creation event for " << name;

    {
        std::lock_guard<std::mutex> lock(context->watchMutex);
        flag.store(false);
    }
    child.Kill();
    EXPECT_TRUE(WaitForFlag(flag, std::chrono::seconds(15))) << "no deletion event for " << name;

    EXPECT_EQ(context->StopProcessWatch(), S_OK);
    context->ClearWatchList();
    context.reset();
    const std::string output = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(output, HasSubstr("Call complete. hResult = 0x80041032\n"));
    CoUninitialize();
}

}  // namespace
