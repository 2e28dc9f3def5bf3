// Events, threads and thread names of CThreadTool. Waits that must succeed
// are generous; only waits that must time out are short.
#include "host_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sys/syscall.h>
#include <unistd.h>

using namespace hosttest;

namespace {

constexpr DWORD kGenerousMs = 30000;

TEST(Events, ManualResetEventStaysSignalledUntilReset) {
    HANDLE event = CThreadTool::CreateEventW(nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_FALSE(CThreadTool::WaitForEvent(event, 0));
    EXPECT_FALSE(CThreadTool::WaitForEvent(event, 20));
    EXPECT_TRUE(CThreadTool::SetEvent(event));
    EXPECT_TRUE(CThreadTool::WaitForEvent(event, 0));
    EXPECT_TRUE(CThreadTool::WaitForEvent(event, 0));  // waiting does not reset it
    EXPECT_TRUE(CThreadTool::ResetEvent(event));
    EXPECT_FALSE(CThreadTool::WaitForEvent(event, 0));
    EXPECT_TRUE(CThreadTool::CloseEventHandle(event));
}

TEST(Events, NamedEventsAndUnknownHandlesAreRefused) {
    EXPECT_EQ(CThreadTool::CreateEventW(W("Global\\stop").c_str()), nullptr);
    HANDLE event = CThreadTool::CreateEventW(nullptr);
    ASSERT_TRUE(CThreadTool::CloseEventHandle(event));
    // A closed handle reaches nothing, not even an event created afterwards.
    HANDLE later = CThreadTool::CreateEventW(nullptr);
    EXPECT_NE(later, event);
    EXPECT_FALSE(CThreadTool::SetEvent(event));
    EXPECT_FALSE(CThreadTool::WaitForEvent(event, 0));
    EXPECT_FALSE(CThreadTool::CloseEventHandle(event));
    EXPECT_FALSE(CThreadTool::SetEvent(nullptr));
    EXPECT_FALSE(CThreadTool::WaitForEvent(later, 0));
    EXPECT_TRUE(CThreadTool::CloseEventHandle(later));
}

struct Handoff {
    HANDLE go = CThreadTool::CreateEventW(nullptr);
    HANDLE done = CThreadTool::CreateEventW(nullptr);
    std::atomic<int> runs{0};
    ~Handoff() {
        CThreadTool::CloseEventHandle(go);
        CThreadTool::CloseEventHandle(done);
    }
};

DWORD WINAPI WaitThenSignal(LPVOID argument) {
    auto* handoff = static_cast<Handoff*>(argument);
    if (CThreadTool::WaitForEvent(handoff->go, kGenerousMs)) {
        handoff->runs++;
        CThreadTool::SetEvent(handoff->done);
    }
    return 0;
}

TEST(Events, ASignalFromAnotherThreadEndsTheWait) {
    Handoff handoff;
    HANDLE thread = CThreadTool::StartThread(&WaitThenSignal, &handoff, 0);
    ASSERT_NE(thread, nullptr);
    EXPECT_FALSE(CThreadTool::WaitForEvent(handoff.done, 50));
    CThreadTool::SetEvent(handoff.go);
    EXPECT_TRUE(CThreadTool::WaitForEvent(handoff.done, kGenerousMs));
    EXPECT_TRUE(CThreadTool::WaitForThread(thread, kGenerousMs));
    EXPECT_EQ(handoff.runs.load(), 1);
    EXPECT_TRUE(CThreadTool::CloseThreadHandle(thread));
}

TEST(Threads, WaitForThreadTimesOutWhileItRunsAndSucceedsOnceItEnded) {
    Handoff handoff;
    HANDLE thread = CThreadTool::StartThread(&WaitThenSignal, &handoff, 0);
    ASSERT_NE(thread, nullptr);
    EXPECT_FALSE(CThreadTool::WaitForThread(thread, 50));
    CThreadTool::SetEvent(handoff.go);
    EXPECT_TRUE(CThreadTool::WaitForThread(thread, 0xFFFFFFFFu));
    EXPECT_TRUE(CThreadTool::WaitForThread(thread, 0));  // stays ended
    EXPECT_TRUE(CThreadTool::CloseThreadHandle(thread));
    EXPECT_FALSE(CThreadTool::WaitForThread(thread, 0));
    EXPECT_FALSE(CThreadTool::CloseThreadHandle(thread));
    EXPECT_EQ(CThreadTool::StartThread(nullptr, nullptr, 0), nullptr);
}

TEST(Threads, ClosingTheHandleOfARunningThreadLetsItRunOn) {
    Handoff handoff;
    HANDLE thread = CThreadTool::StartThread(&WaitThenSignal, &handoff, 0);
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(CThreadTool::CloseThreadHandle(thread));
    CThreadTool::SetEvent(handoff.go);
    EXPECT_TRUE(CThreadTool::WaitForEvent(handoff.done, kGenerousMs));
    EXPECT_EQ(handoff.runs.load(), 1);
    // The events may close while the detached thread is still inside SetEvent:
    // a call in progress keeps its event alive.
}

struct NameProbe {
    std::string name;
    std::string comm;
};

std::string CommOfThread(long tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string line;
    std::getline(in, line);
    return line;
}

DWORD WINAPI NameItself(LPVOID argument) {
    auto* probe = static_cast<NameProbe*>(argument);
    CThreadTool::SetThreadName(W(probe->name).c_str());
    probe->comm = CommOfThread(::syscall(SYS_gettid));
    return 0;
}

TEST(Threads, SetThreadNameNamesTheCallingThreadAsProcShowsIt) {
    struct Case {
        std::string given, shown;
    };
    const Case cases[] = {
        {"QNDStatusCalc", "QNDStatusCalc"},
        {"a-rather-long-thread-name", "a-rather-long-t"},  // Linux keeps 15 bytes
        {"abcdefghijklmnä-x", "abcdefghijklmn"},           // never half a character
    };
    const std::string mainName = CommOfThread(::syscall(SYS_gettid));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        NameProbe probe{c.given, ""};
        HANDLE thread = CThreadTool::StartThread(&NameItself, &probe, 0);
        ASSERT_TRUE(CThreadTool::WaitForThread(thread, kGenerousMs));
        CThreadTool::CloseThreadHandle(thread);
        EXPECT_EQ(probe.comm, c.shown);
    }
    EXPECT_EQ(CommOfThread(::syscall(SYS_gettid)), mainName);  // only the calling thread is named
}

}  // namespace
