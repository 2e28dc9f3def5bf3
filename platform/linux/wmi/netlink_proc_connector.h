// The kernel's process connector: a netlink socket on which the kernel reports
// every fork, exec and exit at once. Subscribing needs CAP_NET_ADMIN.
#pragma once

#include <platform/unique_fd.h>

#include <linux/filter.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::wmi {

struct ConnectorEvent {
    // Exit: the group's leader ended; ThreadExit: another thread of the group.
    // A leader may end before its group does, which then ends with the exit
    // of its last thread.
    enum class Type { NewProcess, Exec, Exit, ThreadExit };
    Type type;
    uint32_t pid;         // the process (thread group) concerned
    uint32_t parent = 0;  // NewProcess: the process that forked it
    // NewProcess: its start in clock ticks since boot, as stat counts it,
    // taken from the message's time stamp (see SameStart); 0 when unknown.
    uint64_t startTime = 0;
    // NewProcess: the message's time stamp, CLOCK_MONOTONIC nanoseconds; 0 when unknown.
    uint64_t stampNs = 0;
};

// The connector stamps each message with CLOCK_MONOTONIC nanoseconds; stat
// counts a start in clock ticks of CLOCK_BOOTTIME. This turns the one into the
// other as the two clocks stand when a batch of messages is read.
struct EventClock {
    int64_t bootMinusMonotonicNs = 0;
    uint64_t nsPerTick = 0;  // 0: no start times are taken

    static EventClock Now();
    // 0 when no start times are taken.
    uint64_t StartTicks(uint64_t monotonicNs) const;
};

// Appends the process events found in one datagram; thread creations,
// acknowledgements and malformed or truncated messages are skipped. New
// processes get their start times by `clock`.
void ParseConnectorDatagram(const void* data, size_t length, std::vector<ConnectorEvent>& events,
                            const EventClock& clock = {});

// The connector socket's filter, which the kernel runs on each message before
// it queues it. The exits of threads other than a group's leader pass only
// for `threadExitGroups` (groups whose leader has ended while threads run
// on), all of them when there are more than kMostThreadExitGroups.
inline constexpr size_t kMostThreadExitGroups = 64;
std::vector<sock_filter> ProcessEventFilter(const std::vector<uint32_t>& threadExitGroups);

class ProcConnector {
public:
    // A subscribed socket, or nothing with the reason in `whyNot`.
    static std::optional<ProcConnector> Open(std::string* whyNot);

    ProcConnector(ProcConnector&&) = default;
    ProcConnector& operator=(ProcConnector&&) = default;
    ~ProcConnector();

    int Fd() const { return socket_.get(); }

    enum class ReadResult { Events, LastEvents, NothingMore, Overrun, Failed };
    // Reads the datagrams that are waiting, up to a batch, without blocking.
    // LastEvents: events, and nothing more was waiting. Overrun: the kernel
    // dropped messages because the socket's buffer was full (the caller
    // should rescan).
    ReadResult Read(std::vector<ConnectorEvent>& events);

    // From now on the exits of other threads than their leaders pass for
    // `groups` only (at first for none). False when the socket's filter could
    // neither be changed nor removed, so that such exits may still be dropped.
    bool PassThreadExitsOf(const std::vector<uint32_t>& groups);

private:
    explicit ProcConnector(unique_fd socket) : socket_(std::move(socket)) {}
    unique_fd socket_;
};

}  // namespace platform::wmi
