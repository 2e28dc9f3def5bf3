// The live process connector stamps a fork with the start that the child's
// stat shows, give or take the tick that the stamp may fall into.
#include "wmi/netlink_proc_connector.h"

#include "procfs/procfs.h"
#include "wmi/process_record.h"

#include <platform/com_diagnostics.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

using platform::wmi::ConnectorEvent;
using platform::wmi::ProcConnector;
using platform::wmi::ProcessRecord;

// Children that wait for a signal, killed and reaped however the test ends.
struct PausedChildren {
    std::vector<pid_t> pids;
    ~PausedChildren() {
        for (const pid_t pid : pids) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

TEST(NetlinkForkStartTest, AForksStampIsItsStatStart) {
    if (!platform::diagnostics::ProcessConnectorUsable()) {
        GTEST_SKIP() << "the process connector needs CAP_NET_ADMIN";
    }
    auto connector = ProcConnector::Open(nullptr);
    ASSERT_TRUE(connector);
    PausedChildren paused;
    std::vector<pid_t>& children = paused.pids;
    for (int i = 0; i < 50; ++i) {
        const pid_t child = fork();
        if (child == 0) {
            pause();
            _exit(0);
        }
        ASSERT_GT(child, 0);
        children.push_back(child);
    }
    // Their forks, among whatever else the machine started meanwhile.
    std::map<uint32_t, uint64_t> stamped;
    std::vector<ConnectorEvent> events;
    for (int waits = 0; waits < 100 && stamped.size() < children.size(); ++waits) {
        pollfd p{connector->Fd(), POLLIN, 0};
        ASSERT_GE(poll(&p, 1, 100), 0);
        connector->Read(events);
        for (const ConnectorEvent& e : events) {
            if (e.type == ConnectorEvent::Type::NewProcess && e.parent == static_cast<uint32_t>(getpid())) {
                stamped[e.pid] = e.startTime;
            }
        }
        events.clear();
    }
    for (const pid_t child : children) {
        const auto stat = platform::procfs::ReadPidStat(static_cast<DWORD>(child));
        const auto found = stamped.find(static_cast<uint32_t>(child));
        if (found != stamped.end() && stat) {
            ProcessRecord fromStat{static_cast<uint32_t>(child), 0, stat->startTimeTicks, {}, {}};
            ProcessRecord fromStamp{static_cast<uint32_t>(child), 0, found->second, {}, {}, true};
            EXPECT_TRUE(platform::wmi::SameStart(fromStat, fromStamp))
                << "child " << child << ": stat " << stat->startTimeTicks << ", stamp " << found->second;
        } else {
            ADD_FAILURE() << "child " << child << (stat ? " was not reported" : " has no stat");
        }
    }
}

}  // namespace
