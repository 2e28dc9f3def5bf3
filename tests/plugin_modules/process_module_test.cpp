// The process module on procfs fixture trees: which processes it lists, its
// watch entries, its rescans and CPU-time baselines, and the handles it owns.
#include "module_test_support.h"

#include <context/status_context.h>
#include <platform/handle_diagnostics.h>

#include <gtest/gtest.h>

namespace {

using namespace modtest;

std::string ProcessModule(const std::string& processName, const std::string& channels = "", double rate = 1) {
    const std::string parameters = processName.empty() ? "" : Parameter("processName", processName);
    return Configuration(System(Module(0x100, "") +
                                Module(0x200, channels, ModuleOptions().Rate(rate).Parameters(parameters))));
}

std::vector<DWORD> ListedPids(CStatusModuleProcess& module) {
    std::vector<DWORD> pids;
    for (HANDLE process : module.processHandles) {
        pids.push_back(GetProcessId(process));
    }
    return pids;
}

class ProcessModuleOnFixture : public ::testing::Test {
protected:
    void TearDown() override { CStatusContext::GetInstance()->ClearWatchList(); }
    FixtureProcfs procfs;
};

TEST_F(ProcessModuleOnFixture, ListsEveryProcessOfTheNameInTableOrderAndSkipsWhatCannotBeOpened) {
    procfs.AddProcess({.pid = 40, .exe = "/opt/a/fixture-app"});
    procfs.AddProcess({.pid = 12, .exe = "/usr/bin/other-app"});
    procfs.AddProcess({.pid = 7, .exe = "/opt/b/fixture-app (deleted)"});
    procfs.AddProcess({.pid = 9, .exe = std::nullopt});           // a kernel thread: no executable
    procfs.AddProcess({.pid = 30, .exe = "/opt/a/Fixture-App"});  // names are exact on Linux
    LoadedTree tree(ProcessModule("fixture-app"));
    CStatusModuleProcess& module = tree.Process();
    const DWORD handlesBefore = PlatformLiveHandleCount();
    ASSERT_EQ(module.Prepare(100), S_OK);
    const std::vector<DWORD> expected = [&] {
        // The table's own order, whatever the folder listing gives.
        std::vector<DWORD> order;
        DWORD ids[64];
        DWORD bytes = 0;
        EnumProcesses(ids, sizeof(ids), &bytes);
        for (DWORD i = 0; i < bytes / sizeof(DWORD); ++i) {
            if (ids[i] == 40 || ids[i] == 7) {
                order.push_back(ids[i]);
            }
        }
        return order;
    }();
    EXPECT_EQ(ListedPids(module), expected);
    EXPECT_EQ(PlatformLiveHandleCount(), handlesBefore + 2) << "handles of other processes were not closed";
}

TEST_F(ProcessModuleOnFixture, WatchesQuendraExeWhenNoNameIsConfigured) {
    procfs.AddProcess({.pid = 5, .exe = "C:/Program Files/Quendra/quendra.exe"});
    procfs.AddProcess({.pid = 6, .exe = "/opt/fixture/fixture-app"});
    // Without the parameter, and with an empty one.
    for (const std::string& parameters : {std::string(), Parameter("processName", "")}) {
        LoadedTree tree(Configuration(
            System(Module(0x100, "") + Module(0x200, "", ModuleOptions().Rate(1).Parameters(parameters)))));
        CStatusModuleProcess& module = tree.Process();
        ASSERT_EQ(module.Prepare(100), S_OK);
        EXPECT_EQ(U8(module.processName), "quendra.exe");
        EXPECT_EQ(ListedPids(module), std::vector<DWORD>{5});
    }
}

TEST_F(ProcessModuleOnFixture, NoMatchStillPreparesAndAddsAWatchEntry) {
    procfs.AddProcess({.pid = 6, .exe = "/opt/fixture/other"});
    LoadedTree tree(ProcessModule("fixture-app", "", 4));
    CStatusModuleProcess& module = tree.Process();
    CStatusContext* context = CStatusContext::GetInstance();
    const size_t watchesBefore = context->WatchCount();
    module.countdown = 5;
    EXPECT_EQ(module.Prepare(100), S_OK);
    EXPECT_TRUE(module.processHandles.empty());
    EXPECT_EQ(module.decimation, 2u);
    EXPECT_EQ(module.countdown, 0u);
    EXPECT_EQ(context->WatchCount(), watchesBefore + 1);

    // The entry carries this module's name and flag.
    context->NotifyProcessEvent(W("fixture-app").c_str());
    EXPECT_TRUE(module.rescanRequested.load());
}

TEST_F(ProcessModuleOnFixture, AnUnreadableProcessTableFailsPrepareAndLeavesTheModuleAsItWas) {
    LoadedTree tree(ProcessModule("fixture-app", "", 4));
    CStatusModuleProcess& module = tree.Process();
    module.decimation = 9;
    module.countdown = 3;
    CStatusContext* context = CStatusContext::GetInstance();
    const size_t watchesBefore = context->WatchCount();
    procfs.MakeUnreadable();
    EXPECT_EQ(module.Prepare(100), static_cast<HRESULT>(1627));
    EXPECT_EQ(module.decimation, 9u);
    EXPECT_EQ(module.countdown, 3u);
    EXPECT_EQ(context->WatchCount(), watchesBefore);
    EXPECT_FALSE(module.FindProcesses());
    EXPECT_TRUE(module.processHandles.empty());
}

TEST_F(ProcessModuleOnFixture, AFullScanThatCannotReadTheTableIsMadeAgainAtTheNextRefresh) {
    procfs.AddProcess({.pid = 21});
    LoadedTree tree(ProcessModule("fixture-app"));
    CStatusModuleProcess& module = tree.Process();
    ASSERT_EQ(module.Prepare(100), S_OK);
    procfs.MakeUnreadable();
    module.RequestFullScan();
    module.Refresh(FALSE);
    EXPECT_TRUE(module.processHandles.empty());
    procfs.MakeReadable();
    module.Refresh(FALSE);  // no new request: the failed scan's is still open
    EXPECT_EQ(ListedPids(module), std::vector<DWORD>{21});
}

TEST_F(ProcessModuleOnFixture, FindsItsProcessBehindThousandsOfOthers) {
    // More ids than the first buffer holds; the watched process comes last.
    for (DWORD pid = 100; pid < 3100; ++pid) {
        procfs.AddProcess({.pid = pid, .exe = "/usr/bin/crowd"});
    }
    procfs.AddProcess({.pid = 9000, .exe = "/opt/fixture/fixture-app"});
    LoadedTree tree(ProcessModule("fixture-app"));
    CStatusModuleProcess& module = tree.Process();
    ASSERT_EQ(module.Prepare(100), S_OK);
    EXPECT_EQ(ListedPids(module), std::vector<DWORD>{9000});
}

TEST_F(ProcessModuleOnFixture, RefreshRescansOnRequestAndTakesABaselineOnlyBeforeASample) {
    const ULONGLONG tick = HundredNsPerTick();
    procfs.AddProcess({.pid = 21, .utime = 100, .stime = 10});
    LoadedTree tree(ProcessModule("fixture-app", "", 1));
    CStatusModuleProcess& module = tree.Process();
    ASSERT_EQ(module.Prepare(300), S_OK);  // decimation 3

    // countdown 0: the next tick samples, so its window starts now.
    module.Refresh(FALSE);
    EXPECT_EQ(module.userTimeBaseline, 100 * tick);
    EXPECT_EQ(module.kernelTimeBaseline, 10 * tick);

    // A second process of the name starts; the watch asks for a rescan while
    // the module is between samples.
    module.countdown = 2;
    procfs.AddProcess({.pid = 22, .utime = 50, .stime = 5});
    module.Refresh(TRUE);
    EXPECT_EQ(module.processHandles.size(), 1u) << "no rescan without a request";
    module.rescanRequested.store(true);
    module.Refresh(TRUE);
    EXPECT_FALSE(module.rescanRequested.load());
    EXPECT_EQ(module.processHandles.size(), 2u);
    EXPECT_EQ(module.userTimeBaseline, 100 * tick) << "countdown not 0: the baseline stays";

    // Refresh(0) and Refresh(1) do the same.
    module.countdown = 0;
    module.Refresh(TRUE);
    EXPECT_EQ(module.userTimeBaseline, 150 * tick);
    EXPECT_EQ(module.kernelTimeBaseline, 15 * tick);
    procfs.AddProcess({.pid = 22, .utime = 60, .stime = 5});
    module.Refresh(FALSE);
    EXPECT_EQ(module.userTimeBaseline, 160 * tick);
}

TEST_F(ProcessModuleOnFixture, ARescanClosesTheOldHandlesAndDestructionClosesTheRest) {
    procfs.AddProcess({.pid = 31});
    procfs.AddProcess({.pid = 32});
    const DWORD handlesAtStart = PlatformLiveHandleCount();
    {
        LoadedTree tree(ProcessModule("fixture-app"));
        CStatusModuleProcess& module = tree.Process();
        ASSERT_EQ(module.Prepare(100), S_OK);
        EXPECT_EQ(PlatformLiveHandleCount(), handlesAtStart + 2);
        procfs.RemoveProcess(32);
        module.rescanRequested.store(true);
        module.Refresh(FALSE);
        EXPECT_EQ(ListedPids(module), std::vector<DWORD>{31});
        EXPECT_EQ(PlatformLiveHandleCount(), handlesAtStart + 1);
    }
    EXPECT_EQ(PlatformLiveHandleCount(), handlesAtStart);
}

TEST_F(ProcessModuleOnFixture, DestructionRemovesTheModulesWatchEntries) {
    CStatusContext* context = CStatusContext::GetInstance();
    LoadedTree keeper(ProcessModule("kept-app"));
    keeper.Process().Prepare(100);
    const size_t watchesBefore = context->WatchCount();
    {
        LoadedTree tree(ProcessModule("fixture-app"));
        tree.Process().Prepare(100);
        tree.Process().Prepare(100);  // a second run without a stop: a second entry
        EXPECT_EQ(context->WatchCount(), watchesBefore + 2);
    }
    EXPECT_EQ(context->WatchCount(), watchesBefore) << "entries pointing at a destroyed module";
    // Events for the name reach nothing that is gone, and the other module still hears its own.
    context->NotifyProcessEvent(W("fixture-app").c_str());
    context->NotifyProcessEvent(W("kept-app").c_str());
    EXPECT_TRUE(keeper.Process().rescanRequested.load());
}

}  // namespace
