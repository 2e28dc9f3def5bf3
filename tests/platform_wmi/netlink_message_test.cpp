// Parsing of process-connector datagrams, built here byte by byte.
#include "wmi/netlink_proc_connector.h"

#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <sys/socket.h>

#include <platform/unique_fd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <time.h>

namespace {

using platform::wmi::ConnectorEvent;
using platform::wmi::EventClock;
using platform::wmi::ParseConnectorDatagram;
using platform::wmi::ProcessEventFilter;

// Adds one netlink message to the datagram: netlink header, connector header, then the first
// `eventLength` bytes of `event`. The length must not exceed sizeof(proc_event), since the copy
// reads that many bytes from the event. The defaults make a whole process event; a test passes
// other values to cut the record short or to change the connector's index.
void Append(std::vector<char>& datagram, const proc_event& event, size_t eventLength = sizeof(proc_event),
            uint32_t idx = CN_IDX_PROC) {
    const size_t start = datagram.size();
    const size_t length = NLMSG_LENGTH(sizeof(cn_msg) + eventLength);
    // The header carries the unpadded length, but the buffer grows by the aligned one, so that the
    // next message appended starts where a netlink reader looks for it.
    datagram.resize(start + NLMSG_ALIGN(length));
    nlmsghdr header{};
    header.nlmsg_len = static_cast<uint32_t>(length);
    header.nlmsg_type = NLMSG_DONE;
    cn_msg connector{};
    connector.id.idx = idx;
    connector.id.val = CN_VAL_PROC;
    connector.len = static_cast<uint16_t>(eventLength);
    std::memcpy(datagram.data() + start, &header, sizeof(header));
    std::memcpy(datagram.data() + start + NLMSG_HDRLEN, &connector, sizeof(connector));
    std::memcpy(datagram.data() + start + NLMSG_HDRLEN + sizeof(connector), &event, eventLength);
}

// Equal ids describe a new process; a `childPid` that differs from `childTgid` describes a thread
// of that group.
proc_event Fork(int childPid, int childTgid) {
    proc_event e{};
    e.what = proc_event::PROC_EVENT_FORK;
    e.event_data.fork.parent_pid = 7;
    e.event_data.fork.parent_tgid = 7;
    e.event_data.fork.child_pid = childPid;
    e.event_data.fork.child_tgid = childTgid;
    return e;
}

proc_event Exit(int pid, int tgid) {
    proc_event e{};
    e.what = proc_event::PROC_EVENT_EXIT;
    e.event_data.exit.process_pid = pid;
    e.event_data.exit.process_tgid = tgid;
    return e;
}

proc_event Exec(int tgid) {
    proc_event e{};
    e.what = proc_event::PROC_EVENT_EXEC;
    e.event_data.exec.process_pid = tgid;
    e.event_data.exec.process_tgid = tgid;
    return e;
}

TEST(NetlinkMessageTest, ProcessesAndThreadExitsNotThreadStarts) {
    std::vector<char> datagram;
    Append(datagram, Fork(100, 100));
    Append(datagram, Fork(101, 100));  // a thread
    Append(datagram, Exec(100));
    Append(datagram, Exit(101, 100));  // the thread ends
    Append(datagram, Exit(100, 100));
    std::vector<ConnectorEvent> events;
    ParseConnectorDatagram(datagram.data(), datagram.size(), events);
    // Five messages give four events: Fork(101, 100) starts a thread in a group that already
    // exists and is dropped.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].type, ConnectorEvent::Type::NewProcess);
    EXPECT_EQ(events[0].parent, 7u) << "a fork names the process that forked";
    EXPECT_EQ(events[1].type, ConnectorEvent::Type::Exec);
    // A thread's exit may be its group's end when the leader went first.
    EXPECT_EQ(events[2].type, ConnectorEvent::Type::ThreadExit);
    EXPECT_EQ(events[3].type, ConnectorEvent::Type::Exit);
    for (const auto& e : events) {
        // The thread's exit was built with pid 101 and tgid 100, so this also checks that an event
        // carries the group's id, not the thread's.
        EXPECT_EQ(e.pid, 100u);
    }
}

TEST(NetlinkMessageTest, MalformedMessagesAreSkippedWithoutOverrun) {
    std::vector<ConnectorEvent> events;
    std::vector<char> other;
    Append(other, Exec(5), sizeof(proc_event), CN_IDX_PROC + 1);  // another connector
    ParseConnectorDatagram(other.data(), other.size(), events);

    std::vector<char> shortEvent;
    // Four bytes of event data hold the exit's process_pid but not its process_tgid. Both headers
    // agree with the shorter length, so only a check against the size of the exit record can
    // reject it.
    Append(shortEvent, Exit(7, 7), offsetof(proc_event, event_data) + 4);  // the exit record cut short
    ParseConnectorDatagram(shortEvent.data(), shortEvent.size(), events);

    std::vector<char> truncated;
    Append(truncated, Exec(9));
    ParseConnectorDatagram(truncated.data(), truncated.size() - 8,
                           events);  // datagram shorter than its header says
    // Three bytes do not even hold the header's length field, so the size must be checked before
    // the header is read.
    ParseConnectorDatagram(truncated.data(), 3, events);
    EXPECT_TRUE(events.empty());

    // A good message after a bad length field is not reached, and nothing is read beyond the end.
    std::vector<char> lying;
    Append(lying, Exec(11));
    // nlmsg_len is the first field of the header, so overwriting the first four bytes makes the
    // message claim 1 GiB while the buffer stays as it was.
    uint32_t hugeLength = 1u << 30;
    std::memcpy(lying.data(), &hugeLength, sizeof(hugeLength));
    ParseConnectorDatagram(lying.data(), lying.size(), events);
    EXPECT_TRUE(events.empty());
}

// A fork's time stamp (CLOCK_MONOTONIC) turned into stat's start: clock
// ticks of CLOCK_BOOTTIME.
TEST(NetlinkMessageTest, AForkTakesItsStartFromItsTimeStamp) {
    std::vector<char> datagram;
    proc_event fork = Fork(100, 100);
    fork.timestamp_ns = 12'345'678'901;
    Append(datagram, fork);
    std::vector<ConnectorEvent> events;
    ParseConnectorDatagram(datagram.data(), datagram.size(), events, EventClock{2'000'000'000, 10'000'000});
    ParseConnectorDatagram(datagram.data(), datagram.size(), events);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].startTime, 1434u) << "14.35 s after boot at 100 ticks a second";
    EXPECT_EQ(events[1].startTime, 0u) << "no clock, no start";

    // Now: a stamp taken between two readings of the boot clock starts between them.
    const auto ns = [](clockid_t clock) {
        timespec t{};
        clock_gettime(clock, &t);
        return uint64_t(t.tv_sec) * 1'000'000'000 + uint64_t(t.tv_nsec);
    };
    const uint64_t before = ns(CLOCK_BOOTTIME);
    const EventClock now = EventClock::Now();
    const uint64_t stamp = ns(CLOCK_MONOTONIC);
    const uint64_t after = ns(CLOCK_BOOTTIME);
    ASSERT_GT(now.nsPerTick, 0u);
    const uint64_t start = now.StartTicks(stamp);
    // A tick either way for the clocks' own reading.
    EXPECT_GE(start + 1, before / now.nsPerTick);
    EXPECT_LE(start, after / now.nsPerTick + 1);
}

// The kernel runs the connector socket's filter on each message; a datagram
// socket pair runs it the same way.
TEST(NetlinkMessageTest, TheFilterPassesProcessesAndOnlyTheThreadExitsOfTheGroupsAsked) {
    struct Case {
        const char* what;
        proc_event event;
        bool passes;
    };
    proc_event listening{};
    listening.what = proc_event::PROC_EVENT_NONE;
    proc_event idChange{};
    idChange.what = proc_event::PROC_EVENT_UID;
    const std::vector<Case> cases = {
        {"a process's fork", Fork(100, 100), true},
        {"a thread's start", Fork(101, 100), false},
        {"an exec", Exec(100), true},
        {"a leader's exit", Exit(300, 300), true},
        {"a thread's exit in a group asked for", Exit(201, 200), true},
        {"a thread's exit in another group asked for", Exit(401, 400), true},
        {"a thread's exit in a group not asked for", Exit(301, 300), false},
        {"the answer to LISTEN", listening, true},
        {"an id change", idChange, false},
    };
    // More groups than the filter matches one by one: every thread exit passes.
    std::vector<uint32_t> many;
    for (uint32_t group = 1; group <= platform::wmi::kMostThreadExitGroups + 1; ++group) {
        many.push_back(group * 1000);
    }
    for (const std::vector<uint32_t>& groups : {std::vector<uint32_t>{200, 400}, many}) {
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair), 0);
        const platform::unique_fd sender(pair[0]);
        const platform::unique_fd receiver(pair[1]);
        std::vector<sock_filter> code = ProcessEventFilter(groups);
        sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
        ASSERT_EQ(setsockopt(receiver.get(), SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof(program)), 0);
        for (const Case& c : cases) {
            std::vector<char> datagram;
            Append(datagram, c.event);
            ASSERT_EQ(send(sender.get(), datagram.data(), datagram.size(), 0),
                      static_cast<ssize_t>(datagram.size()));
            char buffer[512];
            const bool passed = recv(receiver.get(), buffer, sizeof(buffer), MSG_DONTWAIT) > 0;
            const bool threadExit =
                c.event.what == proc_event::PROC_EVENT_EXIT &&
                c.event.event_data.exit.process_pid != c.event.event_data.exit.process_tgid;
            EXPECT_EQ(passed, c.passes || (threadExit && groups.size() > 2))
                << c.what << " with " << groups.size() << " groups";
        }
    }
}

}  // namespace
