// The process module and its channels on the live machine, watching children
// that run under names of their own. Only relations that always hold are
// asserted: the same figures read from procfs around the sample.
#include "module_test_support.h"

#include <context/status_context.h>
#include <modules/status_channel.h>

#include <gtest/gtest.h>

#include <thread>

#include <unistd.h>

namespace {

using namespace modtest;

constexpr DWORD kLoad = 11;
constexpr DWORD kMemory = 12;
constexpr DWORD kThreads = 13;

std::string WatchConfiguration(const std::string& name) {
    return Configuration(System(
        Module(0x100, "") +
        Module(0x200, Channel(0x201, kLoad, 1) + Channel(0x202, kMemory, 1) + Channel(0x203, kThreads, 1),
               ModuleOptions().Rate(1).Parameters(Parameter("processName", name)))));
}

std::vector<DWORD> ListedPids(CStatusModuleProcess& module) {
    std::vector<DWORD> pids;
    for (HANDLE process : module.processHandles) {
        pids.push_back(GetProcessId(process));
    }
    return pids;
}

class LiveProcessModule : public ::testing::Test {
protected:
    void TearDown() override { CStatusContext::GetInstance()->ClearWatchList(); }

    DeliveryLog log{{kLoad, 1}, {kMemory, 4}, {kThreads, 4}};
    ChildExecutable executable;
};

TEST_F(LiveProcessModule, AWatchedChildsThreadsAndMemoryMatchProcfs) {
    ChildProcess child = StartTestChild(executable.Path(), 5, false);
    LoadedTree tree(WatchConfiguration(executable.Name()));
    CStatusModuleProcess& module = tree.Process();
    ASSERT_EQ(module.Prepare(1000), S_OK);
    ASSERT_EQ(ListedPids(module), std::vector<DWORD>{static_cast<DWORD>(child.Pid())});

    const DWORD threadsBefore = ProcfsThreadCount(child.Pid());
    const ULONGLONG residentBefore = ProcfsResidentBytes(child.Pid());
    module.Acquire(1);
    const DWORD threadsAfter = ProcfsThreadCount(child.Pid());
    const ULONGLONG residentAfter = ProcfsResidentBytes(child.Pid());

    // A sanitizer's runtime may add a thread of its own.
    EXPECT_GE(threadsBefore, 6u) << "the main thread and five parked ones";
    ASSERT_EQ(threadsBefore, threadsAfter) << "the child changed while it was measured";
    EXPECT_EQ(DwordOf(log.Of(kThreads).at(0)), threadsBefore);
    const DWORD memoryMb = DwordOf(log.Of(kMemory).at(0));
    EXPECT_GE(memoryMb, MegabytesFromBytes(std::min(residentBefore, residentAfter)));
    EXPECT_LE(memoryMb, MegabytesFromBytes(std::max(residentBefore, residentAfter)));
    EXPECT_LE(ByteOf(log.Of(kLoad).at(0)), 100);
}

TEST_F(LiveProcessModule, TwoProcessesOfTheNameAreSummedAndOneThatEndsDropsOut) {
    ChildProcess first = StartTestChild(executable.Path(), 2, false);
    ChildProcess second = StartTestChild(executable.Path(), 4, false);
    LoadedTree tree(WatchConfiguration(executable.Name()));
    CStatusModuleProcess& module = tree.Process();
    ASSERT_EQ(module.Prepare(1000), S_OK);
    ASSERT_EQ(module.processHandles.size(), 2u);

    const DWORD firstThreads = ProcfsThreadCount(first.Pid());
    const DWORD secondThreads = ProcfsThreadCount(second.Pid());
    module.Acquire(1);
    EXPECT_EQ(DwordOf(log.Of(kThreads).at(0)), firstThreads + secondThreads);
    EXPECT_GE(firstThreads + secondThreads, 3u + 5u);

    // The ended process stays listed until a rescan, and adds no threads.
    second.Stop();
    module.countdown = 0;
    module.Acquire(2);
    EXPECT_EQ(DwordOf(log.Of(kThreads).at(1)), ProcfsThreadCount(first.Pid()));

    module.rescanRequested.store(true);
    module.Refresh(TRUE);
    EXPECT_EQ(ListedPids(module), std::vector<DWORD>{static_cast<DWORD>(first.Pid())});
}

TEST_F(LiveProcessModule, ASpinningChildsLoadIsItsShareOfAllProcessorsTime) {
    ChildProcess child = StartTestChild(executable.Path(), 0, true);
    LoadedTree tree(WatchConfiguration(executable.Name()));
    CStatusSystem& system = tree.System();
    CStatusModuleProcess& module = tree.Process();
    ASSERT_EQ(module.Prepare(1000), S_OK);

    // The acquisition thread's order: snapshot and baseline, a second, then
    // a new snapshot and the sample. The child's own procfs times are read
    // just outside that window.
    const ULONGLONG ticksBefore = ProcfsCpuTicks(child.Pid());
    system.context->UpdateCpuTimes(system.cpuTimes);
    module.Refresh(FALSE);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    system.context->UpdateCpuTimes(system.cpuTimes);
    module.Acquire(1);
    const ULONGLONG ticksAfter = ProcfsCpuTicks(child.Pid());

    const double systemTime = static_cast<double>(system.cpuTimes.totalTime - system.cpuTimes.prevTotalTime);
    ASSERT_GT(systemTime, 0.0);
    const auto percentOf = [&](double ticks) {
        return 100.0 * ticks * static_cast<double>(HundredNsPerTick()) / systemTime;
    };
    // The reads around the window may each catch one more clock tick.
    const double highest = percentOf(static_cast<double>(ticksAfter - ticksBefore));
    const double lowest = percentOf(static_cast<double>(ticksAfter - ticksBefore) - 2.0);
    const int load = ByteOf(log.Of(kLoad).at(0));
    EXPECT_GE(load, static_cast<int>(lowest) - 1);
    EXPECT_LE(load, static_cast<int>(highest) + 1);

    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    EXPECT_LE(load, 100 / static_cast<int>(processors) + 3)
        << "one thread on " << processors << " processors";
}

TEST_F(LiveProcessModule, AProcessWhoseLeaderExitedIsMeasuredAsRunning) {
    ChildProcess child = test_support::StartTestChildShape(executable.Path(), 3, "leader-exits");
    ASSERT_TRUE(WaitUntil([&] {
        return test_support::ReadFile("/proc/" + std::to_string(child.Pid()) + "/stat").find(") Z ") !=
               std::string::npos;
    })) << "the child's leader did not exit";
    LoadedTree tree(WatchConfiguration(executable.Name()));
    CStatusSystem& system = tree.System();
    CStatusModuleProcess& module = tree.Process();
    ASSERT_EQ(module.Prepare(1000), S_OK);
    ASSERT_EQ(ListedPids(module), std::vector<DWORD>{static_cast<DWORD>(child.Pid())});

    system.context->UpdateCpuTimes(system.cpuTimes);
    module.Refresh(FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    system.context->UpdateCpuTimes(system.cpuTimes);
    const DWORD threadsBefore = ProcfsThreadCount(child.Pid());
    module.Acquire(1);
    const DWORD threadsAfter = ProcfsThreadCount(child.Pid());

    EXPECT_NE(ByteOf(log.Of(kLoad).at(0)), 255) << "its spinning thread runs on";
    EXPECT_GT(DwordOf(log.Of(kMemory).at(0)), 0u) << "a live thread's resident memory";
    ASSERT_EQ(threadsBefore, threadsAfter) << "the child changed while it was measured";
    EXPECT_EQ(DwordOf(log.Of(kThreads).at(0)), threadsBefore - 1) << "procfs counts the exited leader too";
    EXPECT_GE(threadsBefore, 4u);
}

// Sleeping processes that fill the process table; killed and reaped with the object.
class SleepingCrowd {
public:
    explicit SleepingCrowd(size_t count) {
        for (size_t i = 0; i < count; ++i) {
            try {
                processes_.push_back(test_support::StartProgram({"/bin/sleep", "300"}));
            } catch (const std::runtime_error&) {
                break;
            }
        }
    }
    size_t Size() const { return processes_.size(); }

private:
    std::vector<ChildProcess> processes_;
};

TEST_F(LiveProcessModule, FindsItsProcessAmongMoreThanATableBufferOfOthers) {
    // A crowd of its own: the other processes of a busy machine may end
    // while the test runs and take the table back below the buffer.
    constexpr size_t kWanted = 1200;
    SleepingCrowd crowd(kWanted);
    ASSERT_EQ(crowd.Size(), kWanted) << "could not start enough processes";
    ChildProcess child = StartTestChild(executable.Path(), 0, false);  // started last: late in the table
    ASSERT_GT(ProcfsProcessCount(), 1024u);

    LoadedTree tree(WatchConfiguration(executable.Name()));
    CStatusModuleProcess& module = tree.Process();
    ASSERT_EQ(module.Prepare(1000), S_OK);
    EXPECT_EQ(ListedPids(module), std::vector<DWORD>{static_cast<DWORD>(child.Pid())});
}

}  // namespace
