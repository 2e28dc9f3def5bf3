// Events for a child process of the test on the live machine, found by polling
// and by the kernel's process connector.
#include "wmi_test_support.h"

#include <platform/com_diagnostics.h>
#include <test_support/child_process.h>

#include <optional>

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

}  // namespace
