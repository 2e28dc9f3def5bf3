// A process of the watched name that starts while the module reads the
// process table is reported by an event during the scan. That event must lead
// to another rescan, or the module never lists the process.
#include <context/status_context.h>
#include <plugin_test_support/loaded_tree.h>
#include <test_support/configuration_xml.h>
#include <test_support/procfs_fixture.h>

#include <gtest/gtest.h>

#include "table_reads.h"

namespace {

using plugin_test_support::LoadedTree;
using test_support::Configuration;
using test_support::Module;
using test_support::ModuleOptions;
using test_support::Parameter;
using test_support::System;
using FixtureProcfs = test_support::ActiveFixtureProcfs;
using rescantest::duringNextScan;

std::string WatchingModule(const std::string& processName) {
    return Configuration(
        System(Module(0x100, "") +
               Module(0x200, "", ModuleOptions().Rate(1).Parameters(Parameter("processName", processName)))));
}

TEST(RescanDuringScan, AnEventDuringTheScanIsRescannedForAtTheNextRefresh) {
    FixtureProcfs procfs;
    procfs.AddProcess({.pid = 40, .exe = "/opt/a/fixture-app"});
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

    procfs.AddProcess({.pid = 41, .exe = "/opt/b/fixture-app"});
    module.Refresh(TRUE);
    EXPECT_EQ(module.processHandles.size(), 2u);
    EXPECT_FALSE(module.rescanRequested.load());
    module.context->ClearWatchList();
}

}  // namespace
