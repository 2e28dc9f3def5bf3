// All six channel kinds through the real acquisition: prepared, started and
// stopped as the entry points do it, delivering values of their own types
// from the system's acquisition thread.
#include "module_test_support.h"

#include <context/status_context.h>
#include <driver/acquisition.h>

#include <gtest/gtest.h>

namespace {

using namespace modtest;

TEST(AcquisitionEndToEnd, EveryChannelKindDeliversItsValues) {
    ChildExecutable executable;
    ChildProcess child = StartTestChild(executable.Path(), 3, false);
    DeliveryLog log{{1, 1}, {2, 4}, {3, 4}, {4, 4}, {11, 1}, {12, 4}, {13, 4}};
    LoadedTree tree(Configuration(
        System(Module(0x100, Channel(0x101, 1, 10) + Channel(0x103, 2, 10) +
                                 Channel(0x102, 3, 10, true, Parameter("diskPath", "/")) +
                                 Channel(0x104, 4, 10, true, Parameter("diskPath", "/"))) +
               Module(0x200, Channel(0x201, 11, 10) + Channel(0x202, 12, 10) + Channel(0x203, 13, 10),
                      ModuleOptions().Rate(10).Parameters(Parameter("processName", executable.Name()))))));
    PrepareSystems(tree.Root());
    StartSystems(tree.Root());
    const bool delivered = WaitUntil([&] {
        for (DWORD id : {1u, 2u, 3u, 4u, 11u, 12u, 13u}) {
            if (log.Of(id).size() < 3) {
                return false;
            }
        }
        return true;
    });
    const DWORD threads = ProcfsThreadCount(child.Pid());
    StopSystems(tree.Root());
    ASSERT_TRUE(delivered) << "not every channel delivered three samples within 30 s";

    for (const Delivery& delivery : log.All()) {
        EXPECT_EQ(delivery.sampleCount, 1u);
        EXPECT_EQ(delivery.reserved, 0u);
    }
    for (const Delivery& delivery : log.Of(1)) {
        EXPECT_LE(ByteOf(delivery), 100);
    }
    for (const Delivery& delivery : log.Of(11)) {
        EXPECT_LE(ByteOf(delivery), 100) << "the child was found: not the 255 of an empty list";
    }
    EXPECT_EQ(DwordOf(log.Of(13).back()), threads);
    EXPECT_GT(DwordOf(log.Of(2).back()), 0u);

    // The modules sample together on each tick: one time stamp for all.
    const LONGLONG firstStamp = log.Of(1).front().timeStamp;
    EXPECT_EQ(log.Of(11).front().timeStamp, firstStamp);
    EXPECT_EQ(log.Of(3).front().timeStamp, firstStamp);
    EXPECT_EQ(CStatusContext::GetInstance()->WatchCount(), 0u) << "the stop empties the watch list";
}

}  // namespace
