// Events for a child process of the test on the live machine, found by polling
// and by the kernel's process connector.
#include "wmi_test_support.h"

#include <platform/com_diagnostics.h>
#include <test_support/child_process.h>

#include <optional>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

using namespace platform::testing;
using namespace std::chrono_literals;

// A copy of sleep under a name no other process has, so its events are its own.
class ProbeProgram {
public:
    pid_t Start() {
        child_.emplace(test_support::StartProgram({copy_.Path(), "60"}));
        return child_->Pid();
    }
    void Stop() { child_.reset(); }  // killed and reaped
    const std::string& Name() const { return copy_.Name(); }
    std::string Path() const { return copy_.Path(); }

private:
    test_support::ProgramCopy copy_{"/bin/sleep", "wmi-probe-"};
    std::optional<test_support::ChildProcess> child_;
};

class WmiLiveEventsTest : public WmiTest {
protected:
    // Subscribes to both kinds, starts and ends the probe, and checks both events.
    void ExpectEventsForChild(const std::string& within) {
        RecordingSink sink;
        ASSERT_EQ(Subscribe(CreationQuery(within), &sink), WBEM_S_NO_ERROR);
        ASSERT_EQ(Subscribe(DeletionQuery(within), &sink), WBEM_S_NO_ERROR);
        ProbeProgram probe;
        const pid_t pid = probe.Start();
        ASSERT_GT(pid, 0);

        const auto created = sink.WaitForEvent("__InstanceCreationEvent", probe.Name());
        ASSERT_TRUE(created) << "no creation event for " << probe.Name();
        EXPECT_EQ(created->pid, pid);
        EXPECT_EQ(created->path, probe.Path());

        probe.Stop();
        const auto deleted = sink.WaitForEvent("__InstanceDeletionEvent", probe.Name());
        ASSERT_TRUE(deleted) << "no deletion event for " << probe.Name();
        EXPECT_EQ(deleted->pid, pid);
        EXPECT_EQ(services->CancelAsyncCall(&sink), WBEM_S_NO_ERROR);
    }
};

TEST_F(WmiLiveEventsTest, ChildProcessByPolling) {
    ScopedEnv polling("STATUS_WMI_NO_NETLINK", "1");
    ExpectEventsForChild("1");
}

TEST_F(WmiLiveEventsTest, ChildProcessByProcessConnector) {
    if (!platform::diagnostics::ProcessConnectorUsable()) {
        GTEST_SKIP() << "the process connector needs CAP_NET_ADMIN";
    }
    // Polling once an hour could not deliver within the wait: these events come from the connector.
    ExpectEventsForChild("3600");
}

// Starts /bin/true and reaps it: a process that lives a moment and is read by no one.
void RunTrue() {
    char program[] = "/bin/true";
    char* args[] = {program, nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program, nullptr, nullptr, args, environ), 0);
    ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
}

TEST_F(WmiLiveEventsTest, AWatchedStartInAStormOfShortLivedProcessesIsFollowed) {
    if (!platform::diagnostics::ProcessConnectorUsable()) {
        GTEST_SKIP() << "the process connector needs CAP_NET_ADMIN";
    }
    RecordingSink sink;
    ASSERT_EQ(Subscribe(CreationQuery("3600"), &sink), WBEM_S_NO_ERROR);
    ASSERT_EQ(Subscribe(DeletionQuery("3600"), &sink), WBEM_S_NO_ERROR);
    ProbeProgram probe;
    pid_t pid = 0;
    for (int i = 0; i < 300; ++i) {
        if (i == 150) {
            pid = probe.Start();
        }
        RunTrue();
    }
    const auto created = sink.WaitForEvent("__InstanceCreationEvent", probe.Name());
    ASSERT_TRUE(created) << "the start among the storm was not followed";
    EXPECT_EQ(created->pid, pid);
    // Another process born after the storm has been handled: every earlier
    // event has been delivered by then.
    ProbeProgram later;
    later.Start();
    ASSERT_TRUE(sink.WaitForEvent("__InstanceCreationEvent", later.Name()));
    for (const SeenEvent& event : sink.Events()) {
        EXPECT_FALSE(event.eventClass == "__InstanceDeletionEvent" && event.name == probe.Name())
            << "the storm ended the probe that still runs";
    }
    probe.Stop();
    const auto deleted = sink.WaitForEvent("__InstanceDeletionEvent", probe.Name());
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->pid, pid);
    EXPECT_EQ(services->CancelAsyncCall(&sink), WBEM_S_NO_ERROR);
}

}  // namespace
