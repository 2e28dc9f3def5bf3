#include "wmi/netlink_proc_connector.h"

#include "netlink/netlink_socket.h"
#include "procfs/procfs.h"

#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>

namespace platform::wmi {
namespace {

// Sends LISTEN or IGNORE to the process connector.
bool SendControl(int fd, proc_cn_mcast_op op) {
    constexpr size_t kLength = NLMSG_LENGTH(sizeof(cn_msg) + sizeof(proc_cn_mcast_op));
    alignas(NLMSG_ALIGNTO) char message[NLMSG_SPACE(sizeof(cn_msg) + sizeof(proc_cn_mcast_op))] = {};
    nlmsghdr header{};
    header.nlmsg_len = kLength;
    header.nlmsg_type = NLMSG_DONE;
    header.nlmsg_pid = static_cast<uint32_t>(getpid());
    cn_msg connector{};
    connector.id.idx = CN_IDX_PROC;
    connector.id.val = CN_VAL_PROC;
    connector.len = sizeof(proc_cn_mcast_op);
    std::memcpy(message, &header, sizeof(header));
    std::memcpy(message + NLMSG_HDRLEN, &connector, sizeof(connector));
    std::memcpy(message + NLMSG_HDRLEN + sizeof(connector), &op, sizeof(op));
    return send(fd, message, kLength, 0) == static_cast<ssize_t>(kLength);
}

constexpr size_t kBufferSize = 16384;

bool AttachFilter(int fd, const std::vector<uint32_t>& threadExitGroups) {
    std::vector<sock_filter> code = ProcessEventFilter(threadExitGroups);
    sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
    return setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof(program)) == 0;
}

using netlink::ReceiveFromKernel;

// Waits for the kernel's answer to LISTEN; its error field tells whether the
// subscription was accepted.
bool AwaitAcknowledgement(int fd, std::string* whyNot) {
    alignas(NLMSG_ALIGNTO) char buffer[kBufferSize];
    for (int attempt = 0; attempt < 50; ++attempt) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0) {
            break;
        }
        const ssize_t got = ReceiveFromKernel(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                continue;
            }
            if (whyNot) {
                *whyNot = std::string("netlink receive: ") + std::strerror(errno);
            }
            return false;
        }
        const auto* header = reinterpret_cast<const nlmsghdr*>(buffer);
        if (static_cast<size_t>(got) < NLMSG_LENGTH(sizeof(cn_msg) + sizeof(proc_event))) {
            continue;
        }
        const auto* connector = static_cast<const cn_msg*>(NLMSG_DATA(header));
        proc_event event;
        std::memcpy(&event, connector->data, sizeof(event));
        if (event.what != proc_event::PROC_EVENT_NONE) {
            continue;  // an event that came before the answer
        }
        if (event.event_data.ack.err != 0) {
            if (whyNot) {
                *whyNot =
                    std::string("process connector refused: ") + std::strerror(event.event_data.ack.err);
            }
            return false;
        }
        return true;
    }
    if (whyNot) {
        *whyNot = "process connector did not answer";
    }
    return false;
}

// The bytes that an event of this type carries after the event header; 0 for
// the types the provider does not use.
size_t EventBodyNeeded(const proc_event& event) {
    switch (event.what) {
    case proc_event::PROC_EVENT_FORK: return sizeof(event.event_data.fork);
    case proc_event::PROC_EVENT_EXEC: return sizeof(event.event_data.exec);
    case proc_event::PROC_EVENT_EXIT: return sizeof(event.event_data.exit);
    default: return 0;
    }
}

// The process event in the payload of one netlink message, or nothing when the
// payload is not a whole message of the process connector.
std::optional<proc_event> ReadProcEvent(const char* payload, size_t payloadLength) {
    if (payloadLength < sizeof(cn_msg)) {
        return std::nullopt;
    }
    cn_msg connector;
    std::memcpy(&connector, payload, sizeof(connector));
    const size_t dataLength = payloadLength - sizeof(cn_msg);
    if (connector.id.idx != CN_IDX_PROC || connector.id.val != CN_VAL_PROC || connector.len > dataLength ||
        connector.len < offsetof(proc_event, event_data)) {
        return std::nullopt;
    }
    proc_event event{};
    const size_t have = std::min<size_t>(connector.len, sizeof(event));
    std::memcpy(&event, payload + sizeof(cn_msg), have);
    // The member of the event's type must have arrived whole.
    if (have - offsetof(proc_event, event_data) < EventBodyNeeded(event)) {
        return std::nullopt;
    }
    return event;
}

// Appends what the provider reports of `event`: process starts, execs, and
// the exits of leaders and of other threads; thread creations are not processes.
void AppendProcessEvent(const proc_event& event, const EventClock& clock,
                        std::vector<ConnectorEvent>& events) {
    switch (event.what) {
    case proc_event::PROC_EVENT_FORK:
        if (event.event_data.fork.child_pid == event.event_data.fork.child_tgid) {
            events.push_back({ConnectorEvent::Type::NewProcess,
                              static_cast<uint32_t>(event.event_data.fork.child_tgid),
                              static_cast<uint32_t>(event.event_data.fork.parent_tgid),
                              clock.StartTicks(event.timestamp_ns), event.timestamp_ns});
        }
        break;
    case proc_event::PROC_EVENT_EXEC:
        events.push_back(
            {ConnectorEvent::Type::Exec, static_cast<uint32_t>(event.event_data.exec.process_tgid)});
        break;
    case proc_event::PROC_EVENT_EXIT: {
        const bool leader = event.event_data.exit.process_pid == event.event_data.exit.process_tgid;
        events.push_back({leader ? ConnectorEvent::Type::Exit : ConnectorEvent::Type::ThreadExit,
                          static_cast<uint32_t>(event.event_data.exit.process_tgid)});
        break;
    }
    default: break;
    }
}

}  // namespace

EventClock EventClock::Now() {
    const auto ns = [](clockid_t clock) {
        timespec t{};
        clock_gettime(clock, &t);
        return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
    };
    // The monotonic reading between two of the boot clock: a thread put off
    // the processor in between would skew the difference, so the closest of
    // a few tries is taken.
    int64_t offset = 0;
    int64_t closest = INT64_MAX;
    for (int attempt = 0; attempt < 3 && closest > 100'000; ++attempt) {
        const int64_t before = ns(CLOCK_BOOTTIME);
        const int64_t monotonic = ns(CLOCK_MONOTONIC);
        const int64_t after = ns(CLOCK_BOOTTIME);
        if (after - before < closest) {
            closest = after - before;
            offset = before + (after - before) / 2 - monotonic;
        }
    }
    return {offset, 1'000'000'000ULL / procfs::ClockTicksPerSecond()};
}

uint64_t EventClock::StartTicks(uint64_t monotonicNs) const {
    if (nsPerTick == 0 || monotonicNs > static_cast<uint64_t>(INT64_MAX)) {
        return 0;
    }
    const int64_t boot = static_cast<int64_t>(monotonicNs) + bootMinusMonotonicNs;
    return boot > 0 ? static_cast<uint64_t>(boot) / nsPerTick : 0;
}

void ParseConnectorDatagram(const void* data, size_t length, std::vector<ConnectorEvent>& events,
                            const EventClock& clock) {
    netlink::ForEachMessage(data, length,
                            [&](const nlmsghdr& header, const char* payload, size_t payloadLength) {
                                if (header.nlmsg_type == NLMSG_DONE) {
                                    if (const auto event = ReadProcEvent(payload, payloadLength)) {
                                        AppendProcessEvent(*event, clock, events);
                                    }
                                }
                                return true;
                            });
}

// Only forks of processes (not threads), execs, exits of leaders and the
// answer to LISTEN pass, and the exits of other threads of the groups asked
// for: the reader does not wake for thread starts, for id and name changes,
// nor for thread exits that tell nothing. A pid and its group's id are only
// compared with each other, so the network byte order of classic BPF's loads
// does not matter to them.
std::vector<sock_filter> ProcessEventFilter(const std::vector<uint32_t>& threadExitGroups) {
    constexpr uint32_t kWhat = NLMSG_HDRLEN + sizeof(cn_msg) + offsetof(proc_event, what);
    constexpr uint32_t kData = NLMSG_HDRLEN + sizeof(cn_msg) + offsetof(proc_event, event_data);
    constexpr uint32_t kChildPid = kData + offsetof(decltype(proc_event::event_data.fork), child_pid);
    constexpr uint32_t kChildTgid = kData + offsetof(decltype(proc_event::event_data.fork), child_tgid);
    constexpr uint32_t kExitPid = kData + offsetof(decltype(proc_event::event_data.exit), process_pid);
    constexpr uint32_t kExitTgid = kData + offsetof(decltype(proc_event::event_data.exit), process_tgid);
    // Jumps to the two returns at the end are patched once their place is known.
    constexpr uint8_t kToKeep = 0xFE;
    constexpr uint8_t kToDrop = 0xFF;
    // Classic BPF jumps at most 255 instructions ahead.
    static_assert(2 * kMostThreadExitGroups + 20 < 255);
    std::vector<sock_filter> code = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kWhat),                                            // 0
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, htonl(proc_event::PROC_EVENT_FORK), 3, 0),        // 1: to 5
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, htonl(proc_event::PROC_EVENT_EXEC), kToKeep, 0),  // 2
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, htonl(proc_event::PROC_EVENT_EXIT), 6, 0),        // 3: to 10
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, htonl(proc_event::PROC_EVENT_NONE), kToKeep, kToDrop),  // 4
        // A fork: a process when the child's pid is its group's id.
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kChildPid),  // 5
        BPF_STMT(BPF_ST, 0),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kChildTgid),
        BPF_STMT(BPF_LDX | BPF_W | BPF_MEM, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_X, 0, kToKeep, kToDrop),
        // An exit: a leader's passes, another thread's only for the groups asked.
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kExitPid),  // 10
        BPF_STMT(BPF_ST, 0),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kExitTgid),
        BPF_STMT(BPF_LDX | BPF_W | BPF_MEM, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_X, 0, kToKeep, 0),
    };
    if (threadExitGroups.size() > kMostThreadExitGroups) {
        code.push_back(BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFFu));
    } else {
        netlink::AppendKeepIfOneOf(code, threadExitGroups);  // the group's id is loaded
    }
    const size_t keep = code.size();
    code.push_back(BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFFu));
    code.push_back(BPF_STMT(BPF_RET | BPF_K, 0));
    for (size_t i = 0; i < keep; ++i) {
        sock_filter& jump = code[i];
        if (BPF_CLASS(jump.code) != BPF_JMP || BPF_OP(jump.code) == BPF_JA) {
            continue;
        }
        for (uint8_t* offset : {&jump.jt, &jump.jf}) {
            if (*offset == kToKeep || *offset == kToDrop) {
                *offset = static_cast<uint8_t>((*offset == kToKeep ? keep : keep + 1) - i - 1);
            }
        }
    }
    return code;
}

std::optional<ProcConnector> ProcConnector::Open(std::string* whyNot) {
    unique_fd fd(socket(PF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_CONNECTOR));
    if (!fd) {
        if (whyNot) {
            *whyNot = std::string("netlink socket: ") + std::strerror(errno);
        }
        return std::nullopt;
    }
    // Room for bursts of process starts; an overrun still leads to a rescan.
    const int bufferBytes = 4 << 20;
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof(bufferBytes));
    // Without the filter the reader only wakes more often; what it reads is the same.
    AttachFilter(fd.get(), {});
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = CN_IDX_PROC;
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        if (whyNot) {
            *whyNot = std::string("netlink bind: ") + std::strerror(errno);
        }
        return std::nullopt;
    }
    if (!SendControl(fd.get(), PROC_CN_MCAST_LISTEN)) {
        if (whyNot) {
            *whyNot = std::string("netlink send: ") + std::strerror(errno);
        }
        return std::nullopt;
    }
    if (!AwaitAcknowledgement(fd.get(), whyNot)) {
        return std::nullopt;
    }
    return ProcConnector(std::move(fd));
}

bool ProcConnector::PassThreadExitsOf(const std::vector<uint32_t>& groups) {
    if (AttachFilter(socket_.get(), groups)) {
        return true;
    }
    // Without a filter every thread exit passes.
    const int unused = 0;  // the kernel wants an int's room even for an option without a value
    return setsockopt(socket_.get(), SOL_SOCKET, SO_DETACH_FILTER, &unused, sizeof(unused)) == 0;
}

ProcConnector::~ProcConnector() {
    if (socket_) {
        SendControl(socket_.get(), PROC_CN_MCAST_IGNORE);
    }
}

ProcConnector::ReadResult ProcConnector::Read(std::vector<ConnectorEvent>& events) {
    // A process event is under a hundred bytes; a larger datagram is not one.
    constexpr size_t kSlot = 512;
    constexpr size_t kSlots = 32;
    alignas(NLMSG_ALIGNTO) char slots[kSlot * kSlots];
    size_t lengths[kSlots];
    const int got = netlink::ReceiveWaitingFromKernel(socket_.get(), slots, kSlot, kSlots, lengths);
    if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return ReadResult::NothingMore;
        }
        if (errno == ENOBUFS) {
            return ReadResult::Overrun;
        }
        return ReadResult::Failed;
    }
    const EventClock clock = EventClock::Now();
    for (int i = 0; i < got; ++i) {
        ParseConnectorDatagram(slots + static_cast<size_t>(i) * kSlot, lengths[i], events, clock);
    }
    return static_cast<size_t>(got) < kSlots ? ReadResult::LastEvents : ReadResult::Events;
}

}  // namespace platform::wmi
