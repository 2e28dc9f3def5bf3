// A process module follows started and ended processes by the ids that their
// events carry, without reading the whole process table; whenever an event
// may have been missed it reads the table in full, and modules that need a
// full scan at the same time share one reading.
#include <context/status_context.h>
#include <platform/text.h>
#include <plugin_test_support/loaded_tree.h>
#include <test_support/configuration_xml.h>
#include <test_support/procfs_fixture.h>
#include <platform/handle_diagnostics.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "table_reads.h"

namespace {

using plugin_test_support::LoadedTree;
using test_support::Channel;
using test_support::Configuration;
using test_support::Module;
using test_support::ModuleOptions;
using test_support::Parameter;
using test_support::System;
using FixtureProcfs = test_support::ActiveFixtureProcfs;
using rescantest::tableReads;

constexpr const char* kName = "fixture-app";

// `channels`: each module also has a thread-count channel (which makes it
// look for processes of its name that it cannot open).
std::string Modules(int count, bool channels = false) {
    std::string modules = Module(0x100, "");
    for (int i = 0; i < count; ++i) {
        const std::string channel = channels ? Channel(0x203, static_cast<unsigned>(20 + i), 1) : "";
        modules +=
            Module(0x200, channel, ModuleOptions().Rate(1).Parameters(Parameter("processName", kName)));
    }
    return Configuration(System(modules));
}

// In ascending order: a scan lists them in the fixture folder's order.
std::vector<DWORD> ListedPids(CStatusModuleProcess& module) {
    std::vector<DWORD> pids;
    for (HANDLE process : module.processHandles) {
        pids.push_back(GetProcessId(process));
    }
    std::sort(pids.begin(), pids.end());
    return pids;
}

ULONGLONG CreationOf(HANDLE process) {
    FILETIME creation{}, exit{}, kernel{}, user{};
    EXPECT_TRUE(GetProcessTimes(process, &creation, &exit, &kernel, &user));
    return CountFromFileTime(creation);
}

class EventUpdates : public ::testing::Test {
protected:
    void TearDown() override { CStatusContext::GetInstance()->ClearWatchList(); }

    // Reports `pid` as a process of the watched name that started or ended.
    void Report(DWORD pid) {
        CStatusContext::GetInstance()->NotifyProcessEvent(platform::WideFromUtf8(kName).c_str(), pid);
    }

    FixtureProcfs procfs;
};

TEST_F(EventUpdates, AStartAndAnEndAreFollowedByIdWithoutReadingTheTable) {
    procfs.AddProcess({.pid = 40});
    procfs.AddProcess({.pid = 50, .exe = "/usr/bin/other"});
    LoadedTree tree(Modules(1));
    CStatusModuleProcess& module = tree.Process();
    ASSERT_EQ(module.Prepare(100), S_OK);
    const DWORD handlesAfterPrepare = PlatformLiveHandleCount();
    const int readsBefore = tableReads.load();

    procfs.AddProcess({.pid = 41});
    Report(41);
    module.Refresh(TRUE);
    EXPECT_EQ(ListedPids(module), (std::vector<DWORD>{40, 41}));
    EXPECT_FALSE(module.rescanRequested.load());

    procfs.RemoveProcess(40);
    Report(40);
    Report(50);  // an id of another executable changes nothing
    module.Refresh(TRUE);
    EXPECT_EQ(ListedPids(module), std::vector<DWORD>{41});
    EXPECT_EQ(tableReads.load(), readsBefore) << "no full scan was needed";
    EXPECT_EQ(PlatformLiveHandleCount(), handlesAfterPrepare) << "one opened, one closed, nothing left over";
}

TEST_F(EventUpdates, TheEndOfAListedProcessCostsNoWalkOfTheTable) {
    procfs.AddProcess({.pid = 40});
    LoadedTree tree(Modules(1, true));
    CStatusModuleProcess& module = tree.Process();
    ASSERT_EQ(module.Prepare(100), S_OK);
    const int readsBefore = tableReads.load();
    const int snapshotsBefore = rescantest::snapshots.load();

    // 40 ends and is not yet reaped: a zombie without its executable link,
    // which cannot be opened; its end is reported.
    procfs.AddProcess({.pid = 40, .comm = "fixture-app", .state = 'Z', .exe = std::nullopt});
    Report(40);
    module.Refresh(TRUE);
    EXPECT_TRUE(module.processHandles.empty());
    EXPECT_EQ(tableReads.load(), readsBefore);
    EXPECT_EQ(rescantest::snapshots.load(), snapshotsBefore)
        << "an ended process was looked for as unreadable";
}

// The next window starts where the sample read the processes that stay
// listed, whether or not events changed the list in between: CPU time that
// they use between the sample and the Refresh that drops an ended process
// and lists a new one counts, each against its own reading.
TEST_F(EventUpdates, EventsBeforeARefreshLeaveTheOtherProcessesWindowsWhole) {
    const ULONGLONG second = 10000000ull / test_support::HundredNsPerTick();  // in clock ticks
    procfs.AddProcess({.pid = 40, .utime = 1000});
    procfs.AddProcess({.pid = 41, .utime = 5000});
    procfs.AddProcess({.pid = 42, .utime = 3000});
    LoadedTree tree(Modules(1));
    CStatusModuleProcess& module = tree.Process();
    ASSERT_EQ(module.Prepare(1000), S_OK);         // samples on every tick
    tree.System().cpuTimes = {0, 0, 40000000, 0};  // four processor-seconds a window

    module.Acquire(1);
    module.GetProcessCpuLoad();  // the sample reads 40, 41 and 42
    // 40 works a second, 41 ends, 43 starts; both events are reported.
    procfs.AddProcess({.pid = 40, .utime = 1000 + second});
    procfs.RemoveProcess(41);
    procfs.AddProcess({.pid = 43, .utime = 70});
    Report(41);
    Report(43);
    module.Refresh(TRUE);
    ASSERT_EQ(ListedPids(module), (std::vector<DWORD>{40, 42, 43}));

    // 42 and 43 each run a second before the next sample.
    procfs.AddProcess({.pid = 42, .utime = 3000 + second});
    procfs.AddProcess({.pid = 43, .utime = 70 + second});
    module.Acquire(2);
    EXPECT_EQ(module.GetProcessCpuLoad(), 75) << "three seconds of work in four";
}

TEST_F(EventUpdates, AReusedPidIsTheNewProcessAndNeverTheOld) {
    procfs.AddProcess({.pid = 40, .startTime = 5000});
    LoadedTree tree(Modules(1));
    CStatusModuleProcess& module = tree.Process();
    ASSERT_EQ(module.Prepare(100), S_OK);
    ASSERT_EQ(module.processHandles.size(), 1u);
    const ULONGLONG oldCreation = CreationOf(module.processHandles[0]);

    // 40 ended and a new process of the name took its pid; the two events
    // arrive in either order, or only the start.
    procfs.AddProcess({.pid = 40, .startTime = 6000});
    Report(40);
    Report(40);
    module.Refresh(TRUE);
    ASSERT_EQ(ListedPids(module), std::vector<DWORD>{40});
    EXPECT_GT(CreationOf(module.processHandles[0]), oldCreation) << "the listed handle is the new process";

    // A late repeat of the old end leaves the running new process listed.
    const HANDLE listed = module.processHandles[0];
    Report(40);
    module.Refresh(TRUE);
    EXPECT_EQ(module.processHandles, std::vector<HANDLE>{listed});
}

TEST_F(EventUpdates, AForkThatExecsAnotherProgramBeforeTheRefreshCostsNoListing) {
    procfs.AddProcess({.pid = 40});
    LoadedTree tree(Modules(1));
    CStatusModuleProcess& module = tree.Process();
    ASSERT_EQ(module.Prepare(100), S_OK);
    const int readsBefore = tableReads.load();

    // A child of the watched process: a process of the name from its fork,
    // another program from its exec; both reported before the Refresh.
    procfs.AddProcess({.pid = 60, .exe = "/usr/bin/sleep"});
    Report(60);
    Report(60);
    module.Refresh(TRUE);
    EXPECT_EQ(ListedPids(module), std::vector<DWORD>{40});

    // One that execs after the Refresh is listed until its exec is reported.
    procfs.AddProcess({.pid = 61});
    Report(61);
    module.Refresh(TRUE);
    EXPECT_EQ(ListedPids(module), (std::vector<DWORD>{40, 61}));
    procfs.AddProcess({.pid = 61, .exe = "/usr/bin/sleep"});
    Report(61);
    module.Refresh(TRUE);
    EXPECT_EQ(ListedPids(module), std::vector<DWORD>{40});
    EXPECT_EQ(tableReads.load(), readsBefore);
}

TEST_F(EventUpdates, WhenAnEventMayHaveBeenMissedTheTableIsReadInFull) {
    procfs.AddProcess({.pid = 40});
    LoadedTree tree(Modules(1));
    CStatusModuleProcess& module = tree.Process();
    ASSERT_EQ(module.Prepare(100), S_OK);

    // An event without an id.
    procfs.AddProcess({.pid = 41});
    CStatusContext::GetInstance()->NotifyProcessEvent(platform::WideFromUtf8(kName).c_str());
    int readsBefore = tableReads.load();
    module.Refresh(TRUE);
    EXPECT_EQ(tableReads.load(), readsBefore + 1);
    EXPECT_EQ(ListedPids(module), (std::vector<DWORD>{40, 41}));

    // More ids than a module keeps waiting: one full scan instead.
    for (DWORD pid = 1000; pid < 6000; ++pid) {
        Report(pid);
    }
    procfs.AddProcess({.pid = 42});
    readsBefore = tableReads.load();
    module.Refresh(TRUE);
    EXPECT_EQ(tableReads.load(), readsBefore + 1);
    EXPECT_EQ(ListedPids(module), (std::vector<DWORD>{40, 41, 42}));
    // The ids that the full scan stood for are not looked at again.
    readsBefore = tableReads.load();
    module.Refresh(TRUE);
    EXPECT_EQ(tableReads.load(), readsBefore);
    EXPECT_EQ(ListedPids(module), (std::vector<DWORD>{40, 41, 42}));
}

TEST_F(EventUpdates, AnIdReportedDuringAFullScanIsFollowedAtTheNextRefresh) {
    procfs.AddProcess({.pid = 40});
    LoadedTree tree(Modules(1));
    CStatusModuleProcess& module = tree.Process();
    ASSERT_EQ(module.Prepare(100), S_OK);

    // The start is reported while the table is read, after the scan passed
    // the place where the new process shows.
    module.RequestFullScan();
    rescantest::duringNextScan = [&] { Report(41); };
    module.Refresh(TRUE);
    EXPECT_EQ(ListedPids(module), std::vector<DWORD>{40});
    EXPECT_TRUE(module.rescanRequested.load()) << "the start reported during the scan was lost";
    procfs.AddProcess({.pid = 41});
    const int readsBefore = tableReads.load();
    module.Refresh(TRUE);
    EXPECT_EQ(ListedPids(module), (std::vector<DWORD>{40, 41}));
    EXPECT_EQ(tableReads.load(), readsBefore) << "followed by its id";
}

TEST_F(EventUpdates, ModulesThatNeedAFullScanAtOnceShareOneReadingOfTheTable) {
    procfs.AddProcess({.pid = 40});
    procfs.AddProcess({.pid = 41, .exe = "/usr/bin/other"});
    LoadedTree tree(Modules(3, true));
    for (WORD m = 1; m <= 3; ++m) {
        ASSERT_EQ(tree.Process(m).Prepare(100), S_OK);
    }
    procfs.AddProcess({.pid = 42});
    CStatusContext::GetInstance()->RequestFullScans();
    const int readsBefore = tableReads.load();
    const int snapshotsBefore = rescantest::snapshots.load();
    for (WORD m = 1; m <= 3; ++m) {
        tree.Process(m).Refresh(TRUE);
        EXPECT_EQ(ListedPids(tree.Process(m)), (std::vector<DWORD>{40, 42})) << "module " << m;
    }
    EXPECT_EQ(tableReads.load(), readsBefore + 1);
    EXPECT_EQ(rescantest::snapshots.load(), snapshotsBefore + 1)
        << "the look for processes that cannot be opened shares one snapshot too";

    // A request made after that scan began needs a reading of its own.
    tree.Process(1).RequestFullScan();
    tree.Process(1).Refresh(TRUE);
    EXPECT_EQ(tableReads.load(), readsBefore + 2);
}

}  // namespace
