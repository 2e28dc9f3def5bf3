// The kernel's process connector reports the exit of a process's leader; a
// process whose leader has exited while its other threads run on has not
// ended, and its deletion event comes when its last thread ends.
#include "wmi_test_support.h"

#include <procfs/procfs.h>
#include <platform/com_diagnostics.h>
#include <test_support/child_process.h>
#include <test_support/wait.h>

namespace {

using namespace platform::testing;

bool LeaderHasExited(pid_t pid) {
    const auto stat = platform::procfs::ReadPidStat("/proc", static_cast<DWORD>(pid));
    return stat && stat->state == 'Z';
}

class WmiLeaderExitTest : public WmiTest {};

TEST_F(WmiLeaderExitTest, ALeadersExitIsNoDeletionWhileItsThreadsRunOn) {
    if (!platform::diagnostics::ProcessConnectorUsable()) {
        GTEST_SKIP() << "the process connector needs CAP_NET_ADMIN";
    }
    RecordingSink sink;
    // Polling once an hour could not deliver within the waits: these events come from the connector.
    ASSERT_EQ(Subscribe(CreationQuery("3600"), &sink), WBEM_S_NO_ERROR);
    ASSERT_EQ(Subscribe(DeletionQuery("3600"), &sink), WBEM_S_NO_ERROR);

    test_support::ProgramCopy program(test_support::TestChildPath(), "wmi-lx-");
    auto child = test_support::StartTestChildShape(program.Path(), 2, "leader-exits");
    ASSERT_TRUE(sink.WaitForEvent("__InstanceCreationEvent", program.Name()));
    ASSERT_TRUE(test_support::WaitUntil([&] { return LeaderHasExited(child.Pid()); }));

    // Exits reach the deletion queue in the kernel's order: once a process
    // that ended after the leader has its deletion event, the leader's exit
    // would have had one before it.
    test_support::ProgramCopy laterProgram(test_support::TestChildPath(), "wmi-lx-");
    auto later = test_support::StartTestChild(laterProgram.Path(), 0, false);
    ASSERT_TRUE(sink.WaitForEvent("__InstanceCreationEvent", laterProgram.Name()));
    later.Stop();
    ASSERT_TRUE(sink.WaitForEvent("__InstanceDeletionEvent", laterProgram.Name()));
    for (const SeenEvent& event : sink.Events()) {
        EXPECT_FALSE(event.eventClass == "__InstanceDeletionEvent" && event.name == program.Name())
            << "the leader's exit was taken for the end of its running process";
    }

    // The process ends with its last thread.
    child.Stop();
    const auto deleted = sink.WaitForEvent("__InstanceDeletionEvent", program.Name());
    ASSERT_TRUE(deleted) << "no deletion event when the last thread ended";
    EXPECT_EQ(services->CancelAsyncCall(&sink), WBEM_S_NO_ERROR);
}

}  // namespace
