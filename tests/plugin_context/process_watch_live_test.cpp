// The subscription against the machine's own process events: a child with a
// name of its own starts and ends, and the watch entry for that name is
// flagged each time.
#include <gmock/gmock.h>
#include "com_test_support.h"

#include <context/status_context.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using ::testing::HasSubstr;

extern char** environ;

namespace {

bool WaitForFlag(std::atomic<bool>& flag, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (flag.load()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return flag.load();
}

TEST(ProcessWatchLive, AWatchedChildIsNoticedWhenItStartsAndWhenItEnds) {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    const std::string name = "statuswatch" + std::to_string(getpid());
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / (name + ".d");
    std::filesystem::create_directories(folder);
    const std::filesystem::path program = folder / name;
    std::filesystem::copy_file("/bin/sleep", program, std::filesystem::copy_options::overwrite_existing);

    auto context = CStatusContext::CreateUnshared();
    ASSERT_NE(context->wbemServices, nullptr);
    const std::u16string watched(name.begin(), name.end());
    std::atomic<bool> flag{false};
    context->AddWatch(new ProcessWatchEntry{watched.c_str(), &flag});
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(context->StartProcessWatch(), S_OK);

    pid_t child = 0;
    const std::string programText = program.string();
    char* argv[] = {const_cast<char*>(programText.c_str()), const_cast<char*>("30"), nullptr};
    ASSERT_EQ(posix_spawn(&child, programText.c_str(), nullptr, nullptr, argv, environ), 0);
    // WMI looks once a second; a loaded machine gets generous time.
    EXPECT_TRUE(WaitForFlag(flag, std::chrono::seconds(15))) << "no creation event for " << name;

    {
        std::lock_guard<std::mutex> lock(context->watchMutex);
        flag.store(false);
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WaitForFlag(flag, std::chrono::seconds(15))) << "no deletion event for " << name;

    EXPECT_EQ(context->StopProcessWatch(), S_OK);
    context->ClearWatchList();
    context.reset();
    const std::string output = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(output, HasSubstr("Call complete. hResult = 0x80041032\n"));
    std::filesystem::remove_all(folder);
    CoUninitialize();
}

}  // namespace
