// A process of the watched name that starts while the module reads the
// process table is reported by an event during the scan. That event must lead
// to another rescan, or the module never lists the process.
#include "module_test_support.h"

#include <context/status_context.h>

#include <gtest/gtest.h>

#include "table_reads.h"

namespace {

using namespace modtest;
using rescantest::duringNextScan;

std::string WatchingModule(const std::string& processName) {
    return Configuration(
        System(Module(0x100, "") +
               Module(0x200, "", ModuleOptions().Rate(1).Parameters(Parameter("processName", processName)))));
}

TEST(RescanDuringScan, AnEventDuringTheScanIsRescannedForAtTheNextRefresh) {
    FixtureProcfs procfs;
    procfs.Add({.pid = 40, .exe = "/opt/a/fixture-app"});
    LoadedTree tree(WatchingModule("fixture-app"));
    CStatusModuleProcess& module = tree.Process();
    ASSERT_EQ(module.Prepare(100), S_OK);
    ASSERT_EQ(module.processHandles.size(), 1u);

    // An event requests a rescan; while that rescan reads the table, a second
    // process of the name starts after the point the scan has passed, and its
    // event arrives. The fixture only gets the process after the scan.
    module.rescanRequested.store(true);
    duringNextScan = [&] { module.context->NotifyProcessEvent(module.processName); };
    module.Refresh(TRUE);
    EXPECT_EQ(module.processHandles.size(), 1u);
    EXPECT_TRUE(module.rescanRequested.load()) << "the event that arrived during the scan was lost";

    procfs.Add({.pid = 41, .exe = "/opt/b/fixture-app"});
    module.Refresh(TRUE);
    EXPECT_EQ(module.processHandles.size(), 2u);
    EXPECT_FALSE(module.rescanRequested.load());
    module.context->ClearWatchList();
}

}  // namespace
