// Scan mode: above a crossover rate the new processes that outlive their
// windows are left to a diff scan of procfs, and the table must come out as
// right as the per-event reads would have left it. Over a fixture procfs root.
#include "wmi/connector_news.h"
#include "wmi/process_scan.h"

#include "process_event_text.h"

#include <test_support/procfs_fixture.h>

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

using platform::wmi::ConnectorEvent;
using platform::wmi::ConnectorNews;
using platform::wmi::ProcessEvent;
using platform::wmi::ProcessReads;
using platform::wmi::ProcessRecord;
using platform::wmi::ProcessTable;
using platform::wmi::ProcfsReads;
using platform::wmi::ScanModeSwitch;
using platform::wmi::testing::Describe;
using test_support::FakeProcess;
using test_support::FixtureProcfs;
using Type = ConnectorEvent::Type;
using namespace std::chrono_literals;

// The fixture's procfs, read as the provider reads it, counting the reads per
// pid. Whether a group may run is whether the fixture lists it (the fixture's
// pids are not the machine's, so the null signal would tell nothing).
class CountedFixtureReads final : public ProcessReads {
public:
    explicit CountedFixtureReads(const FixtureProcfs& tree) : procfs_(tree.Root()) {}
    std::map<uint32_t, int> reads;

    std::optional<ProcessRecord> Read(uint32_t pid, const ProcessRecord* sameExecutableAs) override {
        ++reads[pid];
        return procfs_.Read(pid, sameExecutableAs);
    }
    bool Runs(uint32_t pid) override {
        ++reads[pid];
        return procfs_.Runs(pid);
    }
    std::optional<std::string> ExePath(uint32_t pid) override {
        ++reads[pid];
        return procfs_.ExePath(pid);
    }
    // The fixture's pids are not the machine's: what runs there is all there is.
    bool Reaped(uint32_t pid) override { return !procfs_.Runs(pid); }
    bool GroupMayRun(uint32_t pid) override { return procfs_.Runs(pid); }

private:
    ProcfsReads procfs_;
};

FakeProcess Program(uint32_t pid, uint64_t start, const std::string& name) {
    return {.pid = pid, .ppid = 600, .startTime = start, .exe = "/usr/bin/" + name};
}

// pid -> "name@start" of the table, for the pids asked.
std::map<uint32_t, std::string> TableOf(const ProcessTable& table, const std::set<uint32_t>& pids) {
    std::map<uint32_t, std::string> found;
    for (uint32_t pid : pids) {
        ProcessRecord record;
        if (table.Find(pid, record)) {
            found[pid] = record.name + "@" + std::to_string(record.startTime);
        }
    }
    return found;
}

TEST(ScanModeTest, NewProcessesLeftToTheDiffScanEndInTheSameTableAsReadOnes) {
    FixtureProcfs tree;
    tree.AddProcess(Program(1, 1, "init"));
    tree.AddProcess(Program(500, 5, "watched"));
    tree.AddProcess(Program(600, 6, "make"));
    tree.AddProcess(Program(650, 7, "old"));
    ProcessTable table;
    table.Reset(platform::wmi::ScanProcesses(tree.Root()));
    CountedFixtureReads reads(tree);
    ConnectorNews handling(table, reads);
    std::vector<ProcessEvent> events;

    // The storm, in scan mode: 200 processes born and ended, 50 that run on,
    // a watched start among them, a known watched process that ends, a known
    // pid taken again by a watched start, and an exec of a known process.
    handling.SetScanMode(true);
    std::vector<ConnectorEvent> news;
    for (uint32_t pid = 1000; pid < 1200; ++pid) {
        news.push_back({Type::NewProcess, pid, 600});
        news.push_back({Type::Exec, pid});
        news.push_back({Type::Exit, pid});
    }
    for (uint32_t pid = 2000; pid < 2050; ++pid) {
        tree.AddProcess(Program(pid, 100 + pid, "cc1"));
        news.push_back({Type::NewProcess, pid, 600});
        news.push_back({Type::Exec, pid});
    }
    tree.AddProcess(Program(700, 70, "watched"));
    news.push_back({Type::NewProcess, 700, 600});
    tree.RemoveProcess(500);
    news.push_back({Type::Exit, 500});
    tree.RemoveProcess(650);
    tree.AddProcess(Program(650, 80, "watched"));
    news.push_back({Type::Exit, 650});
    news.push_back({Type::NewProcess, 650, 600});
    news.push_back({Type::Exec, 650});
    tree.AddProcess(Program(600, 6, "ninja"));
    news.push_back({Type::Exec, 600});
    handling.HandleWindow(news, events, true);
    EXPECT_FALSE(handling.HoldsNews()) << "scan mode holds nothing over";
    // The old 650 ended for certain: its pid was taken again. The new one is
    // left to the scan, as other new processes are.
    EXPECT_EQ(Describe(events), "-watched:500 -old:650 -make:600 +ninja:600 ");
    EXPECT_EQ(handling.TakeOutlivers(), 52u) << "cc1 x50, 700 and the new 650";
    EXPECT_TRUE(handling.TakeScanDue());

    // A later window: one of the survivors has ended, another one, born in
    // the window before and left to the scan, execs.
    tree.RemoveProcess(2049);
    tree.AddProcess(Program(2048, 2148, "as"));
    news = {{Type::Exit, 2049}, {Type::Exec, 2048}};
    events.clear();
    handling.HandleWindow(news, events, true);
    EXPECT_EQ(Describe(events), "");
    EXPECT_TRUE(handling.TakeScanDue());
    for (uint32_t pid = 1000; pid < 2050; ++pid) {
        ASSERT_EQ(reads.reads.count(pid), 0u) << "pid " << pid << " was read per event";
    }
    EXPECT_EQ(reads.reads.count(700), 0u);
    EXPECT_EQ(reads.reads[600], 1) << "a known process's exec is read for its program";
    EXPECT_EQ(reads.reads.count(650), 0u) << "a pid taken again needs no read to end its process";

    // The diff scan brings in what still runs, each process once, with the
    // start time that tells the new 650 from the old.
    const uint64_t mark = table.BeginScan();
    const auto scan = platform::wmi::ScanProcesses(
        tree.Root(), [&](uint32_t pid, ProcessRecord& record) { return table.FindUpToDate(pid, record); });
    events.clear();
    table.ApplyScan(mark, scan, events);
    EXPECT_EQ(events.size(), 51u) << "48 cc1, as and the watched 700 and 650: " << Describe(events);
    std::set<uint32_t> pids = {1, 500, 600, 650, 700};
    for (uint32_t pid = 1000; pid < 2050; ++pid) {
        pids.insert(pid);
    }
    std::map<uint32_t, std::string> expected = {
        {1, "init@1"}, {600, "ninja@6"}, {650, "watched@80"}, {700, "watched@70"}, {2048, "as@2148"}};
    for (uint32_t pid = 2000; pid < 2048; ++pid) {
        expected[pid] = "cc1@" + std::to_string(100 + pid);
    }
    EXPECT_EQ(TableOf(table, pids), expected);

    // Back in event mode a new process is read at once again.
    handling.SetScanMode(false);
    tree.AddProcess(Program(3000, 300, "watched"));
    news = {{Type::NewProcess, 3000, 600}, {Type::Exec, 3000}};
    events.clear();
    handling.HandleWindow(news, events, false);
    EXPECT_EQ(Describe(events), "+watched:3000 ");
    EXPECT_FALSE(handling.TakeScanDue());
    EXPECT_EQ(handling.TakeOutlivers(), 1u);
}

// The switch judges whole seconds: at the crossover it scans, below half of it
// it reads again, in between it keeps what it does, and a second without any
// window counts as a calm one.
TEST(ScanModeTest, TheSwitchScansFromTheCrossoverAndReadsAgainBelowHalfOfIt) {
    constexpr size_t kCrossover = ScanModeSwitch::kScanFromOutliversPerSecond;
    const auto t0 = ScanModeSwitch::Clock::time_point{} + 1000s;
    struct Second {
        size_t outlivers;  // in that second, spread over ten windows
        bool scanningAfter;
    };
    const Second seconds[] = {
        {kCrossover - 10, false},      // below: reads
        {kCrossover, true},            // at the crossover: scans
        {kCrossover / 2 + 10, true},   // between: keeps scanning
        {kCrossover / 2 - 10, false},  // below half: reads again
        {kCrossover / 2 + 10, false},  // between: keeps reading
        {3 * kCrossover, true},
    };
    ScanModeSwitch modeSwitch;
    auto now = t0;
    for (const Second& second : seconds) {
        for (int window = 0; window < 10; ++window) {
            modeSwitch.Update(second.outlivers / 10, now + window * 100ms);
        }
        now += 1s;
        // The first window of the next second judges this one.
        EXPECT_EQ(modeSwitch.Update(0, now), second.scanningAfter) << "after " << second.outlivers;
    }
    // Two seconds without a window: the storm is over.
    EXPECT_FALSE(modeSwitch.Update(0, now + 2500ms));
}

}  // namespace
