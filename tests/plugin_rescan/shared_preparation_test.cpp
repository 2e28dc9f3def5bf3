// Preparing a run reads the process table once for all its process modules,
// in one system or in several, however many modules there are.
#include <driver/acquisition.h>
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

std::string ProcessModules(int count) {
    std::string modules = Module(0x100, "");
    for (int i = 0; i < count; ++i) {
        modules +=
            Module(0x200, "",
                   ModuleOptions().Rate(1).Parameters(Parameter("processName", "app-" + std::to_string(i))));
    }
    return modules;
}

TEST(SharedPreparation, ProcessModulesArePreparedFromOneScanAndOneSnapshot) {
    test_support::ActiveFixtureProcfs procfs;
    procfs.AddProcess({.pid = 40, .exe = "/opt/a/app-0"});
    procfs.AddProcess({.pid = 41, .exe = "/opt/a/app-7"});
    LoadedTree tree(Configuration(System(ProcessModules(8)) + System(ProcessModules(4))));
    const int reads = rescantest::tableReads.load();
    const int snapshots = rescantest::snapshots.load();
    PrepareSystems(tree.Root());
    EXPECT_EQ(rescantest::tableReads.load() - reads, 1) << "12 process modules in two systems";
    EXPECT_LE(rescantest::snapshots.load() - snapshots, 1);
    EXPECT_EQ(tree.Process(1).processHandles.size(), 1u) << "app-0";
    EXPECT_EQ(tree.Process(8).processHandles.size(), 1u) << "app-7";
    EXPECT_EQ(tree.Process(2).processHandles.size(), 0u) << "app-1";

    // A module prepared on its own, outside a run's preparation, reads the
    // table anew: the process it looks for may have started since.
    procfs.AddProcess({.pid = 42, .exe = "/opt/a/app-1"});
    ASSERT_EQ(tree.Process(2).Prepare(100), S_OK);
    EXPECT_EQ(rescantest::tableReads.load() - reads, 2);
    EXPECT_EQ(tree.Process(2).processHandles.size(), 1u);
    StopSystems(tree.Root());
}

}  // namespace
