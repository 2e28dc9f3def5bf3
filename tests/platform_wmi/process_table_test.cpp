// The provider's process table: what a scan and single-process news turn into.
#include "wmi/process_table.h"

#include "process_event_text.h"

#include <gtest/gtest.h>

namespace {

using platform::wmi::ProcessEvent;
using platform::wmi::ProcessEventKind;
using platform::wmi::ProcessRecord;
using platform::wmi::ProcessTable;
using platform::wmi::testing::Describe;
using platform::wmi::testing::Process;

TEST(ProcessTableTest, ScanReportsDifferences) {
    ProcessTable table;
    table.Reset({Process(1, 1, "init"), Process(10, 5, "old")});
    std::vector<ProcessEvent> events;
    table.ApplyScan(table.BeginScan(), {Process(1, 1, "init"), Process(20, 9, "new")}, events);
    EXPECT_EQ(Describe(events), "+new:20 -old:10 ");
}

TEST(ProcessTableTest, ScanSeesPidReuseAndNameChange) {
    ProcessTable table;
    table.Reset({Process(10, 5, "a"), Process(11, 6, "sh")});
    std::vector<ProcessEvent> events;
    table.ApplyScan(table.BeginScan(), {Process(10, 7, "a"), Process(11, 6, "tool")}, events);
    EXPECT_EQ(Describe(events), "-a:10 +a:10 -sh:11 +tool:11 ");
}

// A start taken from the connector's time stamp may be a tick later than
// stat's; two ticks apart, or a tick apart in two stat reads, is another
// process on the same pid.
TEST(ProcessTableTest, AStampedStartATickFromStatsIsTheSameProcess) {
    ProcessTable table;
    table.Reset({Process(10, 500, "a"), Process(11, 500, "b")});
    std::vector<ProcessEvent> events;
    ProcessRecord stamped = Process(10, 501, "a");
    stamped.stampedStart = true;
    table.Seen(stamped, events);
    table.ApplyScan(table.BeginScan(), {Process(10, 500, "a"), Process(11, 500, "b")}, events);
    EXPECT_TRUE(events.empty()) << Describe(events);
    stamped.startTime = 502;
    table.Seen(stamped, events);
    table.Seen(Process(11, 501, "b"), events);
    EXPECT_EQ(Describe(events), "-a:10 +a:10 -b:11 +b:11 ");
}

TEST(ProcessTableTest, EndingProcessWithoutExecutableKeepsItsName) {
    ProcessTable table;
    table.Reset({Process(10, 5, "daemon")});
    std::vector<ProcessEvent> events;
    ProcessRecord ending{10, 1, 5, "daemon-comm", ""};
    table.ApplyScan(table.BeginScan(), {ending}, events);
    EXPECT_TRUE(events.empty()) << Describe(events);
    table.ApplyScan(table.BeginScan(), {}, events);
    EXPECT_EQ(Describe(events), "-daemon:10 ");
}

TEST(ProcessTableTest, SingleProcessNews) {
    ProcessTable table;
    table.Reset({});
    std::vector<ProcessEvent> events;
    table.Seen(Process(30, 1, "bench"), events);  // fork: still the parent's program
    table.Seen(Process(30, 1, "probe"), events);  // exec
    table.Seen(Process(30, 1, "probe"), events);  // nothing new
    table.Ended(30, events);
    table.Ended(30, events);  // already gone
    EXPECT_EQ(Describe(events), "+bench:30 -bench:30 +probe:30 -probe:30 ");
}

TEST(ProcessTableTest, NewsDuringAScanIsNewerThanTheScan) {
    ProcessTable table;
    table.Reset({Process(40, 1, "ending")});
    std::vector<ProcessEvent> events;

    // The scan lists 40 before it ends and misses 41, which starts meanwhile.
    const uint64_t mark = table.BeginScan();
    table.Ended(40, events);
    table.Seen(Process(41, 2, "starting"), events);
    EXPECT_EQ(Describe(events), "-ending:40 +starting:41 ");
    events.clear();
    table.ApplyScan(mark, {Process(40, 1, "ending")}, events);
    EXPECT_TRUE(events.empty()) << "the scan must not revive 40 nor end 41: " << Describe(events);

    // The next scan is newer than that news again.
    table.ApplyScan(table.BeginScan(), {}, events);
    EXPECT_EQ(Describe(events), "-starting:41 ");
}

// An exec whose new program could not be read leaves the record in doubt:
// the resynchronisation must read it again rather than trust it, even when the
// doubt arose while a scan was under way.
TEST(ProcessTableTest, ADoubtedRecordIsNotUpToDateUntilReadAgain) {
    ProcessTable table;
    table.Reset({Process(50, 1, "sh"), Process(51, 2, "steady")});
    ProcessRecord record;
    std::vector<ProcessEvent> events;

    const uint64_t before = table.BeginScan();
    table.Doubt(50);
    table.Doubt(99);  // unknown: nothing to doubt
    EXPECT_FALSE(table.FindUpToDate(50, record));
    EXPECT_TRUE(table.Find(50, record)) << "still known, under its old name";
    EXPECT_TRUE(table.FindUpToDate(51, record));
    EXPECT_FALSE(table.FindUpToDate(99, record));

    // A scan begun before the doubt may have read the old program.
    table.ApplyScan(before, {Process(50, 1, "sh"), Process(51, 2, "steady")}, events);
    EXPECT_FALSE(table.FindUpToDate(50, record));

    table.ApplyScan(table.BeginScan(), {Process(50, 1, "tool"), Process(51, 2, "steady")}, events);
    ASSERT_TRUE(table.FindUpToDate(50, record));
    EXPECT_EQ(record.name, "tool");
    EXPECT_EQ(Describe(events), "-sh:50 +tool:50 ");

    table.Doubt(51);
    table.Seen(Process(51, 2, "steady"), events);  // later news reads it again
    EXPECT_TRUE(table.FindUpToDate(51, record));
}

}  // namespace
