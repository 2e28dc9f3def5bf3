// The process connector reports messages that the kernel dropped, so the
// provider knows to rescan.
#include "wmi/netlink_proc_connector.h"

#include <platform/com_diagnostics.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using platform::wmi::ConnectorEvent;
using platform::wmi::ProcConnector;

TEST(NetlinkOverrunTest, FullSocketBufferIsReportedAsOverrun) {
    if (!platform::diagnostics::ProcessConnectorUsable()) {
        GTEST_SKIP() << "the process connector needs CAP_NET_ADMIN";
    }
    auto connector = ProcConnector::Open(nullptr);
    ASSERT_TRUE(connector);
    const int smallest = 1;  // the kernel rounds this up to its minimum
    ASSERT_EQ(setsockopt(connector->Fd(), SOL_SOCKET, SO_RCVBUF, &smallest, sizeof(smallest)), 0);

    // Far more fork and exit messages than the buffer holds, none read meanwhile.
    for (int i = 0; i < 400; ++i) {
        const pid_t child = fork();
        if (child == 0) {
            _exit(0);
        }
        ASSERT_GT(child, 0);
        waitpid(child, nullptr, 0);
    }
    bool overrun = false;
    std::vector<ConnectorEvent> events;
    for (int reads = 0; reads < 10000 && !overrun; ++reads) {
        const auto result = connector->Read(events);
        if (result == ProcConnector::ReadResult::Overrun) {
            overrun = true;
        }
        if (result == ProcConnector::ReadResult::NothingMore || result == ProcConnector::ReadResult::Failed) {
            break;
        }
    }
    EXPECT_TRUE(overrun);
}

}  // namespace
