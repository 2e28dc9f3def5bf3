// The thread counts of a tick: the process modules of a system read them
// only when a thread-count channel samples, and on Linux from the stat entry
// that the tick reads for the times, so no tick takes a process snapshot,
// however many modules and processes read threads; each count is the
// process's own at that tick.
#include <plugin_test_support/delivery_log.h>
#include <plugin_test_support/loaded_tree.h>
#include <test_support/configuration_xml.h>
#include <test_support/procfs_fixture.h>

#include <gtest/gtest.h>

#include "table_reads.h"

namespace {

using plugin_test_support::DeliveryLog;
using plugin_test_support::DwordOf;
using plugin_test_support::LoadedTree;
using test_support::Channel;
using test_support::Configuration;
using test_support::Module;
using test_support::ModuleOptions;
using test_support::ProcessName;
using test_support::System;

constexpr unsigned kLoad = 0x201;
constexpr unsigned kMemory = 0x202;
constexpr unsigned kThreads = 0x203;

std::string ProcessModule(const std::string& name, double rate, const std::string& channels) {
    return Module(0x200, channels, ModuleOptions().Rate(rate).Parameters(ProcessName(name)));
}

// One tick as the acquisition thread makes it.
void Tick(CStatusSystem& system, WORD modules, LONGLONG timeStamp) {
    system.context->UpdateCpuTimes(system.cpuTimes);
    system.threadCounts.NewTick();
    for (WORD i = 1; i <= modules; ++i) {
        static_cast<CStatusModuleProcess*>(system.ModuleAt(i))->Acquire(timeStamp);
    }
    for (WORD i = 1; i <= modules; ++i) {
        static_cast<CStatusModuleProcess*>(system.ModuleAt(i))->Refresh(TRUE);
    }
}

TEST(TickThreadCounts, ModulesReadThreadCountsWithTheTimesAndTakeNoSnapshot) {
    test_support::ActiveFixtureProcfs procfs;
    procfs.AddProcess({.pid = 40, .threads = 3, .exe = "/opt/a/app-a"});
    procfs.AddProcess({.pid = 41, .threads = 2, .exe = "/opt/a/app-a"});
    procfs.AddProcess({.pid = 50, .threads = 4, .exe = "/opt/b/app-b"});
    procfs.AddProcess({.pid = 60, .threads = 5, .exe = "/opt/c/app-c"});
    // Two modules with a thread-count channel at the base rate, one without
    // any, and one whose thread-count channel samples every other tick.
    LoadedTree tree(Configuration(System(
        Module(0x100, "") + ProcessModule("app-a", 10, Channel(kLoad, 11, 10) + Channel(kThreads, 21, 10)) +
        ProcessModule("app-b", 10, Channel(kThreads, 22, 10)) +
        ProcessModule("app-c", 10, Channel(kLoad, 13, 10) + Channel(kMemory, 14, 10)) +
        ProcessModule("app-a", 5, Channel(kThreads, 24, 5)))));
    for (WORD i = 1; i <= 4; ++i) {
        ASSERT_EQ(tree.Process(i).Prepare(100), S_OK) << i;
    }
    DeliveryLog log{{11, 1}, {13, 1}, {14, 4}, {21, 4}, {22, 4}, {24, 4}};

    for (LONGLONG tick = 1; tick <= 4; ++tick) {
        SCOPED_TRACE(tick);
        // Between ticks a thread of 40 starts: each sample counts the threads
        // that the process has at its tick.
        procfs.AddProcess({.pid = 40, .threads = static_cast<DWORD>(3 + tick), .exe = "/opt/a/app-a"});
        const int snapshots = rescantest::snapshots.load();
        Tick(tree.System(), 4, tick);
        EXPECT_EQ(rescantest::snapshots.load() - snapshots, 0);
        ASSERT_EQ(log.Of(21).size(), static_cast<size_t>(tick));
        EXPECT_EQ(DwordOf(log.Of(21).back()), 3 + tick + 2);
        EXPECT_EQ(DwordOf(log.Of(22).back()), 4u);
    }
    // The 5 Hz module sampled on the first and the third tick.
    const std::vector<plugin_test_support::Delivery> slow = log.Of(24);
    ASSERT_EQ(slow.size(), 2u);
    EXPECT_EQ(DwordOf(slow[0]), 4u + 2u);
    EXPECT_EQ(DwordOf(slow[1]), 6u + 2u);
    EXPECT_EQ(log.Of(14).size(), 4u);
}

}  // namespace
