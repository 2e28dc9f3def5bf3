#include "netlink/task_exit_records.h"

#include "netlink/netlink_socket.h"

#include <platform/handle_diagnostics.h>
#include <platform/unique_fd.h>

#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <linux/taskstats.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace platform {
namespace {

constexpr size_t kBufferSize = 65536;
// The socket buffer asked for: every exit on the machine arrives here. The
// kernel counts each record at about 2.3 KB of it (a thread's record with its
// buffer overhead, measured on Linux 6.x), and a privileged caller gets twice
// what it asks for, so 8 MB asked hold about 7,000 records.
constexpr int kSocketBufferBytes = 8 << 20;
constexpr unsigned kBytesPerRecord = 2304;
// The exit rate that the drain interval is chosen for: a hundred thousand
// thread exits a second across the machine, far beyond a busy build or a
// service that starts a thread per request. Faster than that the kernel drops
// records, and the groups watched then fall back to their last reading.
constexpr unsigned kWorstExitsPerSecond = 100000;
// The interval is kept within these bounds whatever buffer the kernel gave.
constexpr auto kShortestDrainInterval = std::chrono::milliseconds(1);
constexpr auto kLongestDrainInterval = std::chrono::milliseconds(100);
// The kernel's filter of the records is set anew at most this often.
constexpr auto kFilterRenewal = std::chrono::seconds(1);
// Record flag of a group's last thread (linux/acct.h).
constexpr uint8_t kGroupEndedFlag = 0x20;
// ac_tgid came with version 12 of the record.
constexpr uint16_t kFirstVersionWithTgid = 12;

// The attributes in `data`, each passed to `visit` as (type, payload, length).
template <typename Visit>
void ForEachAttribute(const char* data, size_t length, Visit visit) {
    size_t offset = 0;
    while (length - offset >= NLA_HDRLEN) {
        nlattr attribute;
        std::memcpy(&attribute, data + offset, sizeof(attribute));
        if (attribute.nla_len < NLA_HDRLEN || attribute.nla_len > length - offset) {
            return;
        }
        visit(static_cast<uint16_t>(attribute.nla_type & NLA_TYPE_MASK), data + offset + NLA_HDRLEN,
              static_cast<size_t>(attribute.nla_len - NLA_HDRLEN));
        const size_t advance = NLA_ALIGN(attribute.nla_len);
        if (advance > length - offset) {
            return;
        }
        offset += advance;
    }
}

// The record in the stats attribute of one thread's exit, or nothing when it
// is cut short before the fields used here.
std::optional<TaskExitRecord> ReadStats(const char* data, size_t length) {
    constexpr size_t kBasicEnd = offsetof(taskstats, ac_minflt);
    if (length < kBasicEnd) {
        return std::nullopt;
    }
    taskstats stats{};
    std::memcpy(&stats, data, std::min(length, sizeof(stats)));
    TaskExitRecord record;
    record.pid = stats.ac_pid;
    const bool hasTgid = stats.version >= kFirstVersionWithTgid &&
                         length >= offsetof(taskstats, ac_tgid) + sizeof(stats.ac_tgid);
    // Without the field only a single thread's group can be told: its pid.
    record.tgid = hasTgid ? stats.ac_tgid : stats.ac_pid;
    // A record carries the thread's exact run time too (cpu_run_virtual_total,
    // filled by the delay-accounting part of the record): then the times are
    // that time, split as the clock-tick samples split it, which is what procfs
    // and wait4 show. A kernel that leaves it 0 gets the samples themselves,
    // which on a busy machine can fall well short of the run time.
    const uint64_t exact = stats.cpu_run_virtual_total / 1000;  // ns to µs
    if (exact > 0) {
        // The share is taken in floating point: the two samples of a damaged
        // record can sum past 64 bits, and the share must stay within 0..1.
        const double sampled = static_cast<double>(stats.ac_utime) + static_cast<double>(stats.ac_stime);
        const double systemShare = sampled > 0 ? static_cast<double>(stats.ac_stime) / sampled : 0.0;
        const auto system = static_cast<uint64_t>(static_cast<double>(exact) * systemShare);
        record.systemMicroseconds = std::min(system, exact);
        record.userMicroseconds = exact - record.systemMicroseconds;
    } else {
        record.userMicroseconds = stats.ac_utime;
        record.systemMicroseconds = stats.ac_stime;
    }
    record.groupEnded = (stats.ac_flag & kGroupEndedFlag) != 0;
    return record;
}

// Sends one generic netlink request with a single attribute.
bool SendRequest(int fd, uint16_t family, uint8_t command, uint16_t attributeType, const void* value,
                 size_t valueLength) {
    alignas(NLMSG_ALIGNTO) char message[512] = {};
    const size_t attributeLength = NLA_HDRLEN + valueLength;
    const size_t total = NLMSG_LENGTH(GENL_HDRLEN) + NLA_ALIGN(attributeLength);
    if (total > sizeof(message)) {
        return false;
    }
    nlmsghdr header{};
    header.nlmsg_len = static_cast<uint32_t>(total);
    header.nlmsg_type = family;
    header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
    header.nlmsg_seq = 1;
    genlmsghdr generic{};
    generic.cmd = command;
    generic.version = 1;
    nlattr attribute{};
    attribute.nla_len = static_cast<uint16_t>(attributeLength);
    attribute.nla_type = attributeType;
    std::memcpy(message, &header, sizeof(header));
    std::memcpy(message + NLMSG_HDRLEN, &generic, sizeof(generic));
    std::memcpy(message + NLMSG_LENGTH(GENL_HDRLEN), &attribute, sizeof(attribute));
    std::memcpy(message + NLMSG_LENGTH(GENL_HDRLEN) + NLA_HDRLEN, value, valueLength);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    return sendto(fd, message, total, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) ==
           static_cast<ssize_t>(total);
}

// Waits for the answer to a request: the family id for a family lookup, or
// 0 for a bare acknowledgement. nothing when the kernel refused (errno set).
std::optional<uint16_t> AwaitAnswer(int fd) {
    alignas(NLMSG_ALIGNTO) char buffer[8192];
    std::optional<uint16_t> familyId;
    for (int attempt = 0; attempt < 20; ++attempt) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0) {
            break;
        }
        const ssize_t got = netlink::ReceiveFromKernel(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        bool acknowledged = false;
        int refused = 0;
        netlink::ForEachMessage(
            buffer, static_cast<size_t>(got),
            [&](const nlmsghdr& header, const char* payload, size_t payloadLength) {
                if (header.nlmsg_type == NLMSG_ERROR && payloadLength >= sizeof(nlmsgerr)) {
                    nlmsgerr error;
                    std::memcpy(&error, payload, sizeof(error));
                    refused = -error.error;
                    acknowledged = true;
                    return false;  // the acknowledgement ends the answer
                }
                if (header.nlmsg_type == GENL_ID_CTRL && payloadLength >= GENL_HDRLEN) {
                    ForEachAttribute(payload + GENL_HDRLEN, payloadLength - GENL_HDRLEN,
                                     [&](uint16_t type, const char* value, size_t length) {
                                         if (type == CTRL_ATTR_FAMILY_ID && length >= sizeof(uint16_t)) {
                                             uint16_t id;
                                             std::memcpy(&id, value, sizeof(id));
                                             familyId = id;
                                         }
                                     });
                }
                return true;
            });
        if (acknowledged) {
            if (refused != 0) {
                errno = refused;
                return std::nullopt;
            }
            return familyId.value_or(0);
        }
    }
    errno = ETIMEDOUT;  // no answer in time
    return std::nullopt;
}

// The process-wide listener: one socket registered for the exit records of
// every processor, a thread that keeps its buffer drained, and the sums of
// the watched groups. It lives as long as the process, as the handle table does.
class Listener {
public:
    // The listener, opened at the first call; null when the kernel refuses.
    static Listener* Get() {
        static Listener* const listener = Open();
        return listener;
    }

    bool Watch(uint32_t tgid, uint64_t startTicks) {
        std::lock_guard lock(mutex_);
        // A group the kernel's filter does not pass: from now on every record
        // passes, until the reader attaches a filter for the groups watched then.
        const bool filteredOut =
            filterAttached_ && !std::binary_search(filtered_.begin(), filtered_.end(), tgid);
        if (filteredOut) {
            DetachFilterLocked();
        }
        // The records still buffered belong to processes that ended before
        // this one started, maybe under the same pid: they are applied
        // before its entry exists, so none is taken for its own.
        DrainLocked();
        auto& entries = entries_[tgid];
        for (Entry& entry : entries) {
            if (entry.startTicks == startTicks) {
                ++entry.refs;
                return true;
            }
        }
        Entry entry;
        entry.startTicks = startTicks;
        entries.push_back(entry);
        if (filterAttached_ && filteredOut) {
            lastFilterChange_ = {};
            FilterLocked();  // the filter could not be taken off: renew it now
        }
        return true;
    }

    void Unwatch(uint32_t tgid, uint64_t startTicks) {
        std::lock_guard lock(mutex_);
        const auto found = entries_.find(tgid);
        if (found == entries_.end()) {
            return;
        }
        auto& entries = found->second;
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (it->startTicks == startTicks && --it->refs == 0) {
                entries.erase(it);
                break;
            }
        }
        if (entries.empty()) {
            entries_.erase(found);
        }
    }

    std::optional<CpuTimes> FinalTimes(uint32_t tgid, uint64_t startTicks) {
        std::lock_guard lock(mutex_);
        DrainLocked();  // the record of an end that was seen is in the buffer by now
        const auto found = entries_.find(tgid);
        if (found == entries_.end()) {
            return std::nullopt;
        }
        for (const Entry& entry : found->second) {
            if (entry.startTicks == startTicks && entry.ended && !entry.lost) {
                // Microseconds to 100-ns units.
                return CpuTimes{entry.systemMicroseconds * 10, entry.userMicroseconds * 10};
            }
        }
        return std::nullopt;
    }

private:
    struct Entry {
        uint64_t startTicks = 0;
        int refs = 1;
        uint64_t userMicroseconds = 0;
        uint64_t systemMicroseconds = 0;
        bool ended = false;
        bool lost = false;  // records were dropped while it was watched
    };

    Listener(unique_fd socket, uint16_t family, std::chrono::milliseconds drainInterval)
        : socket_(std::move(socket)), family_(family), drainInterval_(drainInterval) {}

    // The receive buffer that the kernel gave the socket.
    static int ReceiveBufferBytes(int fd) {
        int bytes = 0;
        socklen_t length = sizeof(bytes);
        return getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, &length) == 0 ? bytes : 0;
    }

    static Listener* Open() {
        unique_fd fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_GENERIC));
        if (!fd) {
            return nullptr;
        }
        // Room for the records of one drain interval. Privileged callers may
        // pass the system's limit.
        if (setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUFFORCE, &kSocketBufferBytes,
                       sizeof(kSocketBufferBytes)) != 0) {
            setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &kSocketBufferBytes, sizeof(kSocketBufferBytes));
        }
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        if (bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            return nullptr;
        }
        const char familyName[] = TASKSTATS_GENL_NAME;
        if (!SendRequest(fd.get(), GENL_ID_CTRL, CTRL_CMD_GETFAMILY, CTRL_ATTR_FAMILY_NAME, familyName,
                         sizeof(familyName))) {
            return nullptr;
        }
        const auto family = AwaitAnswer(fd.get());
        if (!family || *family == 0) {
            return nullptr;
        }
        // Registering needs CAP_NET_ADMIN; without it the kernel answers EPERM.
        const long processors = sysconf(_SC_NPROCESSORS_CONF);
        const std::string mask = "0-" + std::to_string(processors > 0 ? processors - 1 : 0);
        if (!SendRequest(fd.get(), *family, TASKSTATS_CMD_GET, TASKSTATS_CMD_ATTR_REGISTER_CPUMASK,
                         mask.c_str(), mask.size() + 1) ||
            !AwaitAnswer(fd.get())) {
            return nullptr;
        }
        const auto drainInterval = task_exit::DrainInterval(ReceiveBufferBytes(fd.get()));
        auto* listener = new Listener(std::move(fd), *family, drainInterval);
        try {
            std::thread([listener] { listener->Loop(); }).detach();
        } catch (const std::system_error&) {
            // Without the thread the buffer is drained when final times are asked for.
        }
        return listener;
    }

    // Waits for a record, drains the socket, then lets records gather for
    // one drain interval before it waits again: the thread drains at most
    // once an interval however many threads end, and does not wake while
    // none do. FinalTimes and Watch drain on their own, so no answer waits
    // for it.
    void Loop() {
        // A new thread takes its creator's name; this one is not the creator's.
        pthread_setname_np(pthread_self(), "task-exits");
        for (;;) {
            pollfd p{socket_.get(), POLLIN, 0};
            if (poll(&p, 1, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            {
                std::lock_guard lock(mutex_);
                DrainLocked();
                FilterLocked();
            }
            std::this_thread::sleep_for(drainInterval_);
        }
    }

    // Lets the kernel drop the records of groups that no one watches, so
    // that they cost this process nothing: the filter holds the groups
    // watched now (a group that is watched later takes it off first, see
    // Watch). Renewed at most once a second, when the groups changed.
    void FilterLocked() {
        // Setting a filter costs the kernel a compilation; while watched
        // groups come and go quickly it would be taken off again at once.
        const auto now = std::chrono::steady_clock::now();
        if (now - lastFilterChange_ < kFilterRenewal) {
            return;
        }
        std::vector<uint32_t> groups;
        groups.reserve(entries_.size());
        for (const auto& [tgid, entries] : entries_) {
            groups.push_back(tgid);
        }
        std::sort(groups.begin(), groups.end());
        if (filterAttached_ && groups == filtered_) {
            return;
        }
        if (groups.size() > kMostFilteredGroups) {
            DetachFilterLocked();
            return;
        }
        lastFilterChange_ = now;
        std::vector<sock_filter> code = TaskExitFilter(family_, groups);
        sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
        filterAttached_ =
            setsockopt(socket_.get(), SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof(program)) == 0;
        filtered_ = std::move(groups);
    }

    void DetachFilterLocked() {
        // The kernel wants an int's room even for an option without a value.
        const int unused = 0;
        if (filterAttached_ &&
            setsockopt(socket_.get(), SOL_SOCKET, SO_DETACH_FILTER, &unused, sizeof(unused)) == 0) {
            filterAttached_ = false;
        }
    }

    void DrainLocked() {
        for (;;) {
            const ssize_t got =
                netlink::ReceiveFromKernel(socket_.get(), buffer_, sizeof(buffer_), MSG_DONTWAIT);
            if (got < 0) {
                if (errno == ENOBUFS) {
                    // The kernel dropped records: no watched sum can be trusted.
                    for (auto& [tgid, entries] : entries_) {
                        for (Entry& entry : entries) {
                            entry.lost = true;
                        }
                    }
                    continue;
                }
                return;  // EAGAIN: drained
            }
            records_.clear();
            ParseTaskstatsDatagram(buffer_, static_cast<size_t>(got), family_, records_);
            for (const TaskExitRecord& record : records_) {
                Apply(record);
            }
        }
    }

    // Adds a thread's times to its group, the newest watched process of that
    // pid that has not ended (an older one's pid may have been reused).
    void Apply(const TaskExitRecord& record) {
        const auto found = entries_.find(record.tgid);
        if (found == entries_.end()) {
            return;
        }
        Entry* target = nullptr;
        for (Entry& entry : found->second) {
            if (!entry.ended && (target == nullptr || entry.startTicks > target->startTicks)) {
                target = &entry;
            }
        }
        if (target == nullptr) {
            return;
        }
        target->userMicroseconds += record.userMicroseconds;
        target->systemMicroseconds += record.systemMicroseconds;
        if (record.groupEnded) {
            target->ended = true;
        }
    }

    const unique_fd socket_;
    const uint16_t family_;
    const std::chrono::milliseconds drainInterval_;
    std::mutex mutex_;  // guards the reads of the socket and everything below
    std::unordered_map<uint32_t, std::vector<Entry>> entries_;
    std::vector<TaskExitRecord> records_;
    bool filterAttached_ = false;
    std::vector<uint32_t> filtered_;  // the groups the attached filter passes, sorted
    std::chrono::steady_clock::time_point lastFilterChange_{};
    alignas(NLMSG_ALIGNTO) char buffer_[kBufferSize];
};

}  // namespace

void ParseTaskstatsDatagram(const void* data, size_t length, uint16_t family,
                            std::vector<TaskExitRecord>& out) {
    netlink::ForEachMessage(
        data, length, [&](const nlmsghdr& header, const char* payload, size_t payloadLength) {
            if (header.nlmsg_type != family || payloadLength < GENL_HDRLEN) {
                return true;
            }
            genlmsghdr generic;
            std::memcpy(&generic, payload, sizeof(generic));
            if (generic.cmd != TASKSTATS_CMD_NEW) {
                return true;
            }
            ForEachAttribute(payload + GENL_HDRLEN, payloadLength - GENL_HDRLEN,
                             [&](uint16_t type, const char* value, size_t valueLength) {
                                 // The group summary carries no CPU times: only threads count.
                                 if (type != TASKSTATS_TYPE_AGGR_PID) {
                                     return;
                                 }
                                 ForEachAttribute(value, valueLength,
                                                  [&](uint16_t inner, const char* stats, size_t statsLength) {
                                                      if (inner != TASKSTATS_TYPE_STATS) {
                                                          return;
                                                      }
                                                      if (auto record = ReadStats(stats, statsLength)) {
                                                          out.push_back(*record);
                                                      }
                                                  });
                             });
            return true;
        });
}

std::vector<sock_filter> TaskExitFilter(uint16_t family, const std::vector<uint32_t>& groups) {
    // A record is: netlink header, generic header, then the nest of the
    // thread (TASKSTATS_TYPE_AGGR_PID) holding its pid attribute and its
    // stats attribute, which a padding attribute (TASKSTATS_TYPE_NULL) may
    // precede for alignment. Classic BPF loads in network byte order, so the
    // constants compared are too; a load past the message's end drops it.
    constexpr uint32_t kType = offsetof(nlmsghdr, nlmsg_type);
    constexpr uint32_t kCommand = NLMSG_HDRLEN + offsetof(genlmsghdr, cmd);
    constexpr uint32_t kNest = NLMSG_HDRLEN + GENL_HDRLEN;
    constexpr uint32_t kPid = kNest + NLA_HDRLEN;
    constexpr uint32_t kAfterPid = kPid + NLA_HDRLEN + NLA_ALIGN(sizeof(uint32_t));
    constexpr uint32_t kAttributeType = offsetof(nlattr, nla_type);
    // The low byte of the 16-bit version, which is below 256.
    constexpr uint32_t kVersionByte = std::endian::native == std::endian::little ? 0 : 1;
    auto half = [](uint16_t value) { return static_cast<uint32_t>(htons(value)); };
    constexpr uint8_t kAccept = 0xFF;  // placeholder: jump to the accepting return
    std::vector<sock_filter> code = {
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, kType),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, half(family), 0, kAccept),
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, kCommand),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, TASKSTATS_CMD_NEW, 0, kAccept),
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, kNest + kAttributeType),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, half(TASKSTATS_TYPE_AGGR_PID), 0, kAccept),
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, kPid + kAttributeType),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, half(TASKSTATS_TYPE_PID), 0, kAccept),
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, kAfterPid + kAttributeType),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, half(TASKSTATS_TYPE_STATS), 0, 2),
        BPF_STMT(BPF_LDX | BPF_W | BPF_IMM, kAfterPid + NLA_HDRLEN),
        BPF_JUMP(BPF_JMP | BPF_JA, 4, 0, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, half(TASKSTATS_TYPE_NULL), 0, kAccept),
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, kAfterPid + NLA_HDRLEN + kAttributeType),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, half(TASKSTATS_TYPE_STATS), 0, kAccept),
        BPF_STMT(BPF_LDX | BPF_W | BPF_IMM, kAfterPid + 2 * NLA_HDRLEN),
        // X: the stats. A record without its group's id passes.
        BPF_STMT(BPF_LD | BPF_B | BPF_IND, offsetof(taskstats, version) + kVersionByte),
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, kFirstVersionWithTgid, 0, kAccept),
        BPF_STMT(BPF_LD | BPF_W | BPF_IND, offsetof(taskstats, ac_tgid)),
        BPF_JUMP(BPF_JMP | BPF_JA, 1, 0, 0),
    };
    const size_t accept = code.size();
    code.push_back(BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFFu));
    netlink::AppendKeepIfOneOf(code, groups);
    for (size_t i = 0; i < accept; ++i) {
        if (BPF_CLASS(code[i].code) == BPF_JMP && BPF_OP(code[i].code) != BPF_JA && code[i].jf == kAccept) {
            code[i].jf = static_cast<uint8_t>(accept - i - 1);
        }
    }
    return code;
}

CpuTimes MergeFinalTimes(const CpuTimes& lastRead, const CpuTimes& recorded) {
    const ULONGLONG readTotal = lastRead.kernel + lastRead.user;
    const ULONGLONG recordedTotal = recorded.kernel + recorded.user;
    if (recordedTotal <= readTotal) {
        return lastRead;
    }
    // The recorded total, split as recorded as far as neither part drops
    // below the last reading (procfs and the records split a little apart).
    const ULONGLONG user = std::clamp(recorded.user, lastRead.user, recordedTotal - lastRead.kernel);
    return CpuTimes{recordedTotal - user, user};
}

namespace task_exit {

bool Watch(uint32_t tgid, uint64_t startTicks) {
    Listener* listener = Listener::Get();
    return listener != nullptr && listener->Watch(tgid, startTicks);
}

void Unwatch(uint32_t tgid, uint64_t startTicks) {
    if (Listener* listener = Listener::Get()) {
        listener->Unwatch(tgid, startTicks);
    }
}

std::optional<CpuTimes> FinalTimes(uint32_t tgid, uint64_t startTicks) {
    Listener* listener = Listener::Get();
    return listener != nullptr ? listener->FinalTimes(tgid, startTicks) : std::nullopt;
}

bool Active() {
    return Listener::Get() != nullptr;
}

std::chrono::milliseconds DrainInterval(int receiveBufferBytes) {
    const auto records = static_cast<unsigned long long>(std::max(receiveBufferBytes, 0)) / kBytesPerRecord;
    const std::chrono::milliseconds fits(records * 1000 / kWorstExitsPerSecond);
    return std::clamp(fits, kShortestDrainInterval, kLongestDrainInterval);
}

}  // namespace task_exit
}  // namespace platform

extern "C" BOOL PlatformTaskExitRecordsActive(void) {
    return platform::task_exit::Active() ? TRUE : FALSE;
}
