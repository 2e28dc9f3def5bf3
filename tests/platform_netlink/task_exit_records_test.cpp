// The taskstats exit records: parsing a datagram, and merging a group's
// recorded times with what a handle last read.
#include "netlink/task_exit_records.h"

#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <linux/taskstats.h>

#include <platform/unique_fd.h>

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace {

using platform::CpuTimes;
using platform::MergeFinalTimes;
using platform::ParseTaskstatsDatagram;
using platform::TaskExitRecord;

// The parser and the filter both take the family id as an argument, so the tests can pick a number
// without asking the kernel for one. It has to differ from NLMSG_ERROR, which the acknowledgement
// case uses, and kFamily + 1 stands for a foreign family.
constexpr uint16_t kFamily = 31;

// Adds one netlink attribute at the end of `out`. nla_len counts header and payload but not the
// padding, while the buffer grows by the aligned size: a payload of 5 bytes gives nla_len 9 and 12
// bytes in the buffer. `out` must already end on a 4-byte boundary, or the new header would start
// off alignment.
void AppendAttribute(std::vector<char>& out, uint16_t type, const void* value, size_t length) {
    nlattr attribute{};
    attribute.nla_len = static_cast<uint16_t>(NLA_HDRLEN + length);
    attribute.nla_type = type;
    const size_t start = out.size();
    out.resize(start + NLA_ALIGN(attribute.nla_len), 0);
    std::memcpy(out.data() + start, &attribute, sizeof(attribute));
    // The padding attribute passes a null value with length 0, and memcpy must not be given a null
    // pointer even for zero bytes.
    if (length > 0) {
        std::memcpy(out.data() + start + NLA_HDRLEN, value, length);
    }
}

// All fields not set here stay zero, cpu_run_virtual_total among them, so a record from this
// helper carries no exact run time unless the test adds one.
taskstats Stats(uint32_t pid, uint32_t tgid, uint64_t user, uint64_t system, bool groupEnded) {
    taskstats stats{};
    stats.version = TASKSTATS_VERSION;
    stats.ac_pid = pid;
    stats.ac_tgid = tgid;
    stats.ac_utime = user;
    stats.ac_stime = system;
    // The flag that the parser hands on as groupEnded.
    stats.ac_flag = groupEnded ? 0x20 : 0;
    return stats;
}

// One exit message: the thread's record, and the group summary when given.
// `statsLength` cuts the thread's stats short; `padded` puts the padding
// attribute before the stats that kernels without fast unaligned access add.
void AppendExit(std::vector<char>& datagram, const taskstats& thread, bool withGroupSummary,
                uint16_t family = kFamily, size_t statsLength = sizeof(taskstats), bool padded = false) {
    // The message is built from the inside out: an attribute's header holds the length of its
    // payload, so the nested attributes must be complete before the one around them is written.
    std::vector<char> body;
    genlmsghdr generic{};
    generic.cmd = TASKSTATS_CMD_NEW;
    body.resize(GENL_HDRLEN);
    std::memcpy(body.data(), &generic, sizeof(generic));
    std::vector<char> nested;
    AppendAttribute(nested, TASKSTATS_TYPE_PID, &thread.ac_pid, sizeof(thread.ac_pid));
    if (padded) {
        AppendAttribute(nested, TASKSTATS_TYPE_NULL, nullptr, 0);
    }
    // Copies only the first `statsLength` bytes and states that length in the header, so a short
    // record is still a well-formed attribute. It must not exceed sizeof(taskstats), or the copy
    // would read past `thread`.
    AppendAttribute(nested, TASKSTATS_TYPE_STATS, &thread, statsLength);
    AppendAttribute(body, TASKSTATS_TYPE_AGGR_PID, nested.data(), nested.size());
    if (withGroupSummary) {
        // The summary's CPU fields are empty: the kernel sums only delays there.
        const taskstats summary = Stats(thread.ac_tgid, thread.ac_tgid, 0, 0, true);
        std::vector<char> group;
        AppendAttribute(group, TASKSTATS_TYPE_TGID, &thread.ac_tgid, sizeof(thread.ac_tgid));
        AppendAttribute(group, TASKSTATS_TYPE_STATS, &summary, sizeof(summary));
        AppendAttribute(body, TASKSTATS_TYPE_AGGR_TGID, group.data(), group.size());
    }
    nlmsghdr header{};
    header.nlmsg_len = static_cast<uint32_t>(NLMSG_HDRLEN + body.size());
    header.nlmsg_type = family;
    const size_t start = datagram.size();
    // Grows the datagram by the aligned length so that the next call's header starts on a
    // boundary; repeated calls pack several messages into one datagram.
    datagram.resize(start + NLMSG_ALIGN(header.nlmsg_len), 0);
    std::memcpy(datagram.data() + start, &header, sizeof(header));
    std::memcpy(datagram.data() + start + NLMSG_HDRLEN, body.data(), body.size());
}

// Four messages go in and two records come out. The second message also carries a group summary,
// which would show up as a third record if it were read.
TEST(TaskExitRecords, ThreadRecordsAreReadAndGroupSummariesSkipped) {
    std::vector<char> datagram;
    AppendExit(datagram, Stats(101, 100, 4000, 1000, false), false);
    AppendExit(datagram, Stats(100, 100, 250000, 12000, true), true);
    AppendExit(datagram, Stats(7, 7, 9, 9, true), false, kFamily + 1);  // another family
    AppendExit(datagram, Stats(8, 8, 9, 9, true), false, kFamily,
               offsetof(taskstats, ac_utime));  // cut short
    std::vector<TaskExitRecord> records;
    ParseTaskstatsDatagram(datagram.data(), datagram.size(), kFamily, records);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].pid, 101u);
    EXPECT_EQ(records[0].tgid, 100u);
    EXPECT_EQ(records[0].userMicroseconds, 4000u);
    EXPECT_EQ(records[0].systemMicroseconds, 1000u);
    EXPECT_FALSE(records[0].groupEnded);
    EXPECT_EQ(records[1].pid, 100u);
    EXPECT_EQ(records[1].userMicroseconds, 250000u);
    EXPECT_TRUE(records[1].groupEnded);
}

// Where the record has a run time, the expected values are that time in microseconds, divided in
// the proportion of the samples. Samples of 80000 and 20000 beside 120,000,000 ns give 120000 µs
// split 4 to 1: 96000 user and 24000 system.
TEST(TaskExitRecords, TheExactRunTimeIsTakenWhereTheRecordCarriesIt) {
    struct Case {
        const char* what;
        uint64_t user, system, runNanoseconds;  // the record: sampled µs, exact run time
        uint64_t expectedUser, expectedSystem;
    };
    // The last two cases have sample sums that wrap in 64 bits, to 0 and to 1, so dividing by a
    // plain sum would fail or give nonsense. In both, the expected parts still add up to the run
    // time: 3000 + 1000 is 4000 µs.
    const Case cases[] = {
        {"no delay accounting: the samples", 80000, 20000, 0, 80000, 20000},
        {"samples short of the run time: split as they are", 80000, 20000, 120'000'000, 96000, 24000},
        {"no sample at all: user time", 0, 0, 3'000'000, 3000, 0},
        {"system time alone", 0, 4000, 5'000'000, 0, 5000},
        {"samples that sum past 64 bits: split as they are", 3ull << 62, 1ull << 62, 4'000'000, 3000, 1000},
        {"damaged samples beside a huge run time: split within the run time", ~0ull - 999'999, 1'000'001,
         1ull << 62, 4611686018427137, 250},
    };
    for (const Case& c : cases) {
        taskstats stats = Stats(9, 9, c.user, c.system, true);
        stats.cpu_run_virtual_total = c.runNanoseconds;
        std::vector<char> datagram;
        AppendExit(datagram, stats, false);
        std::vector<TaskExitRecord> records;
        ParseTaskstatsDatagram(datagram.data(), datagram.size(), kFamily, records);
        ASSERT_EQ(records.size(), 1u) << c.what;
        EXPECT_EQ(records[0].userMicroseconds, c.expectedUser) << c.what;
        EXPECT_EQ(records[0].systemMicroseconds, c.expectedSystem) << c.what;
    }
}

TEST(TaskExitRecords, ATruncatedDatagramEndsTheParse) {
    std::vector<char> datagram;
    AppendExit(datagram, Stats(5, 5, 1, 2, true), false);
    std::vector<TaskExitRecord> records;
    // The message has no padding at its end, so losing even the last byte leaves it shorter than
    // its nlmsg_len says.
    for (size_t cut = 0; cut < datagram.size(); ++cut) {
        records.clear();
        ParseTaskstatsDatagram(datagram.data(), cut, kFamily, records);
        EXPECT_TRUE(records.empty()) << "a record from " << cut << " of " << datagram.size() << " bytes";
    }
}

// CpuTimes lists kernel time first. When the recorded total is larger but one part is below its
// reading, that part stays at the reading and the other takes the rest: {80, 1020} totals 1100,
// kernel stays at 100, and user becomes 1000.
TEST(TaskExitRecords, MergedTimesNeverFallBelowTheLastReading) {
    struct Case {
        CpuTimes last, recorded, expected;
    };
    const Case cases[] = {
        {{100, 900}, {150, 1350}, {150, 1350}},  // the records add the last window
        {{100, 900}, {90, 800}, {100, 900}},     // less than read: the reading stands
        {{100, 900}, {80, 1020}, {100, 1000}},   // more in all, but less kernel time: kept at its reading
        {{100, 900}, {300, 850}, {250, 900}},    // more in all, but less user time: kept at its reading
        {{0, 0}, {0, 0}, {0, 0}},
    };
    for (const Case& c : cases) {
        const CpuTimes merged = MergeFinalTimes(c.last, c.recorded);
        EXPECT_EQ(merged.kernel, c.expected.kernel) << c.last.kernel << "/" << c.recorded.kernel;
        EXPECT_EQ(merged.user, c.expected.user) << c.last.user << "/" << c.recorded.user;
    }
}

TEST(TaskExitRecords, DrainIntervalLetsNoBufferOverrunAtTheWorstRate) {
    using std::chrono::milliseconds;
    // A privileged socket's buffer (twice the 8 MB asked for) holds the
    // records of an interval at 100,000 exits a second, 2,304 bytes each.
    const milliseconds usual = platform::task_exit::DrainInterval(16 << 20);
    EXPECT_GT(usual, milliseconds(10));
    // At 100 exits a millisecond this allows at most 72 ms: 72 * 100 * 2304 is 16,588,800, just
    // under the 16,777,216 bytes of the buffer, and 73 ms would exceed it.
    EXPECT_LE(usual.count() * 100000 / 1000 * 2304, 16 << 20);
    // A small buffer drains often, never continuously; a huge one still drains.
    EXPECT_EQ(platform::task_exit::DrainInterval(212992), milliseconds(1));
    // 212,992 bytes fill in less than a millisecond at that rate, so the lower bound of 1 ms
    // applies there as it does to a zero or negative size.
    EXPECT_EQ(platform::task_exit::DrainInterval(0), milliseconds(1));
    EXPECT_EQ(platform::task_exit::DrainInterval(-1), milliseconds(1));
    // At that rate 1 GiB would last over four seconds; the interval is capped at 100 ms.
    EXPECT_EQ(platform::task_exit::DrainInterval(1 << 30), milliseconds(100));
}

// The kernel runs the listener's filter; a datagram socket pair runs it the same way.
TEST(TaskExitRecords, TheKernelsFilterPassesTheWatchedGroupsAndEverythingElseThatIsNoRecord) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair), 0);
    const platform::unique_fd sender(pair[0]);
    const platform::unique_fd receiver(pair[1]);
    std::vector<sock_filter> code = platform::TaskExitFilter(kFamily, {100, 200});
    sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
    // Attached to the receiving end, because a socket's filter runs on what arrives at it.
    ASSERT_EQ(setsockopt(receiver.get(), SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof(program)), 0);

    struct Case {
        const char* what;
        std::vector<char> datagram;
        bool passes;
    };
    std::vector<Case> cases;
    // A thread whose pid equals its tgid is made the last of its group: its record has the group
    // flag set and a group summary follows it.
    auto exitOf = [](uint32_t pid, uint32_t tgid, bool padded, uint16_t family = kFamily) {
        std::vector<char> datagram;
        AppendExit(datagram, Stats(pid, tgid, 1, 1, pid == tgid), pid == tgid, family, sizeof(taskstats),
                   padded);
        return datagram;
    };
    cases.push_back({"a thread of a watched group", exitOf(101, 100, false), true});
    cases.push_back({"the last thread of another watched group", exitOf(200, 200, false), true});
    cases.push_back({"a thread of a watched group, padded", exitOf(101, 100, true), true});
    cases.push_back({"an unwatched group", exitOf(300, 300, false), false});
    cases.push_back({"an unwatched group, padded", exitOf(301, 300, true), false});
    cases.push_back({"another family's message", exitOf(300, 300, false, kFamily + 1), true});
    {
        taskstats stats = Stats(300, 300, 1, 1, true);
        // The message keeps its full length and still holds the unwatched id 300, so the version
        // is what tells the filter that there is no id to judge by.
        stats.version = 11;  // no group id in the record
        std::vector<char> older;
        AppendExit(older, stats, false);
        cases.push_back({"a record without the group's id", older, true});
    }
    {
        // Cut off inside the stats, before the group's id: the kernel drops
        // what cannot be read, as the parser would skip it.
        std::vector<char> cut = exitOf(101, 100, false);
        // Of these 40 bytes, 16 go to the nested headers and the pid, which leaves 24 bytes of
        // stats. A filter load beyond the end of the packet ends the program with a drop.
        cut.resize(NLMSG_HDRLEN + GENL_HDRLEN + 40);
        cases.push_back({"a record cut short", cut, false});
    }
    {
        // The answer is far shorter than a record, so the filter has to decide on the message type
        // before it loads anything at a record's offsets; such a load would drop the answer.
        std::vector<char> answer(NLMSG_LENGTH(sizeof(nlmsgerr)), 0);
        nlmsghdr header{};
        header.nlmsg_len = static_cast<uint32_t>(answer.size());
        header.nlmsg_type = NLMSG_ERROR;
        std::memcpy(answer.data(), &header, sizeof(header));
        cases.push_back({"an acknowledgement", answer, true});
    }
    for (const Case& c : cases) {
        // The sender sees the full length even when the filter drops the datagram, so only the
        // receiving side can tell the outcome.
        ASSERT_EQ(send(sender.get(), c.datagram.data(), c.datagram.size(), 0),
                  static_cast<ssize_t>(c.datagram.size()))
            << c.what;
        char buffer[4096];
        // A socket pair delivers during send, so there is nothing to wait for: a dropped datagram
        // makes recv return -1 at once instead of blocking the test. Reading after each send also
        // keeps one case's datagram from being taken for the next one's.
        const ssize_t got = recv(receiver.get(), buffer, sizeof(buffer), MSG_DONTWAIT);
        EXPECT_EQ(got > 0, c.passes) << c.what;
    }
}

TEST(TaskExitRecords, AFilterWithNoGroupsDropsEveryRecordAndPassesAnswers) {
    const std::vector<sock_filter> none = platform::TaskExitFilter(kFamily, {});
    const std::vector<sock_filter> two = platform::TaskExitFilter(kFamily, {1, 2});
    EXPECT_EQ(two.size(), none.size() + 4) << "two instructions a group";
    EXPECT_EQ(none.back().code, BPF_RET | BPF_K);
    // A filter returns the number of bytes to keep, so ending on a constant 0 means that a message
    // which matched no group is dropped.
    EXPECT_EQ(none.back().k, 0u);
}

}  // namespace
