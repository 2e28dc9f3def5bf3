// The process channels on procfs fixture trees: CPU load over the measuring
// window, working sets and thread counts summed over the listed processes,
// and the values of an empty list.
#include "module_test_support.h"

#include <host_test_support/trace_recorder.h>

#include <context/status_context.h>
#include <modules/status_channel.h>
#include <modules/status_module_process.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <time.h>
#include <unistd.h>

namespace {

using namespace modtest;

constexpr DWORD kLoad = 11;
constexpr DWORD kMemory = 12;
constexpr DWORD kThreads = 13;
constexpr DWORD kSecondLoad = 14;

std::string AllThreeChannels() {
    return Channel(0x201, kLoad, 1) + Channel(0x202, kMemory, 1) + Channel(0x203, kThreads, 1);
}

std::string ProcessConfiguration(const std::string& channels) {
    return Configuration(System(Module(0x100, "") + Module(0x200, channels,
                                                           ModuleOptions().Rate(1).Parameters(
                                                               Parameter("processName", "fixture-app")))));
}

struct LoadCase {
    const char* what;
    ULONGLONG processTime;
    ULONGLONG systemTime;
    BYTE percent;
};

TEST(ProcessCpuLoad, IsTheShareOfAllProcessorsTimeTruncatedAndHeldTo100) {
    const LoadCase cases[] = {
        {"one second of four processors", 10000000, 40000000, 25},
        {"99.99 is truncated", 9999, 10000, 99},
        {"no system time", 5000, 0, 0},
        {"no process time", 0, 40000000, 0},
        {"all of it", 40000000, 40000000, 100},
        {"more than the system interval", 45000000, 40000000, 100},
        {"far more", ~0ull, 1, 100},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProcessCpuLoadPercent(c.processTime, c.systemTime), c.percent) << c.what;
    }
}

TEST(ProcessCpuLoad, TimesThatWentDownCountAsNoGrowth) {
    EXPECT_EQ(ProcessTimeGrowth({500, 700}, {200, 300}), 700u);
    EXPECT_EQ(ProcessTimeGrowth({100, 700}, {200, 300}), 400u) << "a part below its baseline adds nothing";
    EXPECT_EQ(ProcessTimeGrowth({0, 0}, {200, 300}), 0u) << "a sum that lost a process";
}

class ProcessChannels : public ::testing::Test {
protected:
    void TearDown() override { CStatusContext::GetInstance()->ClearWatchList(); }

    // Prepares at decimation 1 and takes the window's baseline, as the
    // acquisition thread does before a sampling tick.
    CStatusModuleProcess& Start(LoadedTree& tree) {
        CStatusModuleProcess& module = tree.Process();
        EXPECT_EQ(module.Prepare(1000), S_OK);
        module.Refresh(FALSE);
        return module;
    }

    // A CPU-time update of one second of 1,000 ticks over all processors,
    // then the module's Acquire, as on a sampling tick.
    static void SampleAfterASecond(LoadedTree& tree, LONGLONG stamp) {
        CpuTimeSnapshot& snapshot = tree.System().cpuTimes;
        snapshot.prevTotalTime = snapshot.totalTime;
        snapshot.totalTime += 1000 * HundredNsPerTick();
        ++snapshot.updates;
        tree.Process().Acquire(stamp);
    }

    FixtureProcfs procfs;
    DeliveryLog log{{kLoad, 1}, {kMemory, 4}, {kThreads, 4}, {kSecondLoad, 1}};
};

TEST_F(ProcessChannels, SumOverTheListedProcesses) {
    const ULONGLONG ticksPerSecond = 10000000ull / HundredNsPerTick();
    procfs.AddProcess(
        {.pid = 50, .utime = 1000, .stime = 200, .threads = 10, .residentPages = 3145728 / PageSize()});
    procfs.AddProcess(
        {.pid = 51, .utime = 30, .stime = 0, .threads = 7, .residentPages = 1572864 / PageSize()});
    procfs.AddProcess(
        {.pid = 52, .utime = 9999, .threads = 99, .exe = "/usr/bin/other", .residentPages = 99999});
    LoadedTree tree(ProcessConfiguration(AllThreeChannels()));
    CStatusModuleProcess& module = Start(tree);
    ASSERT_EQ(module.processHandles.size(), 2u);

    // One second of work spread over both, on a machine with four processors.
    procfs.AddProcess({.pid = 50,
                       .utime = 1000 + ticksPerSecond / 2,
                       .stime = 200 + ticksPerSecond / 4,
                       .threads = 10,
                       .residentPages = 3145728 / PageSize()});
    procfs.AddProcess({.pid = 51,
                       .utime = 30 + ticksPerSecond / 4,
                       .stime = 0,
                       .threads = 7,
                       .residentPages = 1572864 / PageSize()});
    tree.System().cpuTimes = {0, 0, 40000000, 0};
    module.Acquire(99);

    ASSERT_EQ(log.All().size(), 3u);
    EXPECT_EQ(ByteOf(log.Of(kLoad).at(0)), 25);
    EXPECT_EQ(DwordOf(log.Of(kMemory).at(0)), 4u) << "3,145,728 + 1,572,864 bytes";
    EXPECT_EQ(DwordOf(log.Of(kThreads).at(0)), 17u);
    for (const Delivery& delivery : log.All()) {
        EXPECT_EQ(delivery.timeStamp, 99);
        EXPECT_EQ(delivery.sampleCount, 1u);
    }
}

TEST_F(ProcessChannels, LargeSumsDoNotWrap) {
    // Two 3 GiB working sets and 70,000 threads: past 32-bit bytes and 16-bit counts.
    const ULONGLONG threeGiB = 3ull << 30;
    procfs.AddProcess({.pid = 60, .threads = 40000, .residentPages = threeGiB / PageSize()});
    procfs.AddProcess({.pid = 61, .threads = 30000, .residentPages = threeGiB / PageSize()});
    LoadedTree tree(ProcessConfiguration(AllThreeChannels()));
    CStatusModuleProcess& module = Start(tree);
    module.Acquire(1);
    EXPECT_EQ(DwordOf(log.Of(kMemory).at(0)), 6144u);
    EXPECT_EQ(DwordOf(log.Of(kThreads).at(0)), 70000u);
}

TEST_F(ProcessChannels, AnEndedProcessAddsNothing) {
    const ULONGLONG ticksPerSecond = 10000000ull / HundredNsPerTick();
    procfs.AddProcess({.pid = 70, .utime = 100, .threads = 4, .residentPages = 256});
    procfs.AddProcess({.pid = 71, .utime = 500, .threads = 6, .residentPages = 256});
    LoadedTree tree(ProcessConfiguration(AllThreeChannels()));
    CStatusModuleProcess& module = Start(tree);

    // 71 ends before the sample; its handle stays listed until a rescan.
    procfs.RemoveProcess(71);
    procfs.AddProcess({.pid = 70, .utime = 100 + ticksPerSecond / 10, .threads = 4, .residentPages = 256});
    tree.System().cpuTimes = {0, 0, 10000000, 0};
    module.Acquire(1);
    EXPECT_EQ(ByteOf(log.Of(kLoad).at(0)), 10) << "only the running process's 0.1 s of 1 s";
    EXPECT_EQ(DwordOf(log.Of(kThreads).at(0)), 4u);
    EXPECT_EQ(DwordOf(log.Of(kMemory).at(0)), MegabytesFromBytes(256 * PageSize()));
}

TEST_F(ProcessChannels, TimesThatCannotBeReadNeverMakeTheLoadWrap) {
    procfs.AddProcess({.pid = 80, .utime = 90000, .stime = 9000});
    procfs.AddProcess({.pid = 81, .utime = 10});
    LoadedTree tree(ProcessConfiguration(Channel(0x201, kLoad, 1)));
    CStatusModuleProcess& module = Start(tree);  // the baseline holds both

    // The busy process's times cannot be read at the sample: the sums fall
    // below the baseline, yet each process counts on its own, so the load
    // neither wraps nor hides the other's 10 ticks.
    procfs.AddProcess({.pid = 81, .utime = 20});
    { std::ofstream(procfs.Root() + "/80/stat", std::ios::trunc) << "80 (fixture-app) S garbage\n"; }
    tree.System().cpuTimes = {0, 0, 1000 * HundredNsPerTick(), 0};
    module.Acquire(1);
    EXPECT_EQ(ByteOf(log.Of(kLoad).at(0)), 1);
}

TEST_F(ProcessChannels, EveryCpuLoadChannelDeliversTheModulesLoadOfTheSample) {
    const ULONGLONG ticksPerSecond = 10000000ull / HundredNsPerTick();
    procfs.AddProcess({.pid = 90, .utime = 0});
    LoadedTree tree(ProcessConfiguration(Channel(0x201, kLoad, 1) + Channel(0x201, kSecondLoad, 1)));
    CStatusModuleProcess& module = Start(tree);
    procfs.AddProcess({.pid = 90, .utime = ticksPerSecond / 2});
    tree.System().cpuTimes = {0, 0, 10000000, 0};
    module.Acquire(1);
    EXPECT_EQ(ByteOf(log.Of(kLoad).at(0)), 50);
    EXPECT_EQ(ByteOf(log.Of(kSecondLoad).at(0)), 50) << "the second channel of the sample";

    // The next sample has a window of its own, the same for both.
    module.Refresh(TRUE);
    procfs.AddProcess({.pid = 90, .utime = ticksPerSecond / 2 + ticksPerSecond / 4});
    tree.System().cpuTimes = {0, 0, 20000000, 10000000};
    module.Acquire(2);
    EXPECT_EQ(ByteOf(log.Of(kLoad).at(1)), 25);
    EXPECT_EQ(ByteOf(log.Of(kSecondLoad).at(1)), 25);
}

TEST_F(ProcessChannels, ProcessesOfTheNameThatCannotBeOpenedAreWarnedOfOnceARunForEachChannel) {
    procfs.AddProcess({.pid = 70});
    // Runs, and carries the name in its stat, but has no exe link to open.
    procfs.AddProcess({.pid = 71, .comm = "fixture-app", .exe = std::nullopt});
    procfs.AddProcess({.pid = 72, .comm = "other", .exe = std::nullopt});
    LoadedTree tree(ProcessConfiguration(AllThreeChannels()));
    CStatusModuleProcess& module = tree.Process();
    {
        host_test_support::TraceRecorder warnings;
        ASSERT_EQ(module.Prepare(1000), S_OK);
        ASSERT_EQ(module.processHandles.size(), 1u);
        module.RequestFullScan();
        module.Refresh(TRUE);  // a second scan of the same run warns no more
        const std::vector<std::string> expected = {
            "Channel 11: value could not be read: no access to 1 process: fixture-app",
            "Channel 12: value could not be read: no access to 1 process: fixture-app",
            "Channel 13: value could not be read: no access to 1 process: fixture-app",
        };
        EXPECT_EQ(warnings.Texts(rix::TraceLevel::Warning), expected);
    }
    {
        host_test_support::TraceRecorder warnings;
        ASSERT_EQ(module.Prepare(1000), S_OK);  // a new run
        EXPECT_EQ(warnings.Texts(rix::TraceLevel::Warning).size(), 3u);
    }
    procfs.RemoveProcess(71);
    {
        host_test_support::TraceRecorder warnings;
        ASSERT_EQ(module.Prepare(1000), S_OK);
        EXPECT_TRUE(warnings.Texts(rix::TraceLevel::Warning).empty())
            << "every process of the name can be read";
    }
}

TEST_F(ProcessChannels, ATickReadsEachProcessOnceForItsChannelsAndTheNextBaseline) {
    const ULONGLONG tick = HundredNsPerTick();
    procfs.AddProcess({.pid = 96, .utime = 100, .threads = 4});
    LoadedTree tree(ProcessConfiguration(AllThreeChannels()));
    CStatusModuleProcess& module = Start(tree);
    procfs.AddProcess({.pid = 96, .utime = 200, .threads = 4});
    tree.System().cpuTimes = {0, 0, 10000000, 0};
    module.Acquire(1);

    // The process moves on after the sample, within the same tick: the
    // baseline of the next window is the sample's own reading.
    procfs.AddProcess({.pid = 96, .utime = 300, .threads = 9});
    module.Refresh(TRUE);
    EXPECT_EQ(module.userTimeBaseline, 200 * tick);
    EXPECT_EQ(module.userTimeBaseline, module.userTimeSum);

    // The next tick reads anew.
    module.Acquire(2);
    EXPECT_EQ(module.userTimeSum, 300 * tick);
    EXPECT_EQ(DwordOf(log.Of(kThreads).at(1)), 9u);
}

TEST_F(ProcessChannels, AnUnreadableProcessThatStartsDuringTheRunIsWarnedOfAtItsEvent) {
    procfs.AddProcess({.pid = 70});
    LoadedTree tree(ProcessConfiguration(Channel(0x201, kLoad, 1)));
    CStatusModuleProcess& module = tree.Process();
    host_test_support::TraceRecorder warnings;
    ASSERT_EQ(module.Prepare(1000), S_OK);
    EXPECT_TRUE(warnings.Texts(rix::TraceLevel::Warning).empty());

    // The process watch reports a process of the name by its id.
    procfs.AddProcess({.pid = 71, .comm = "fixture-app", .exe = std::nullopt});
    module.context->NotifyProcessEvent(W("fixture-app").c_str(), 71);
    module.Refresh(TRUE);
    const std::vector<std::string> expected = {
        "Channel 11: value could not be read: no access to 1 process: fixture-app"};
    EXPECT_EQ(warnings.Texts(rix::TraceLevel::Warning), expected);
}

TEST_F(ProcessChannels, NoSystemTimeGivesZeroAndStillMovesTheBaseline) {
    procfs.AddProcess({.pid = 95, .utime = 10});
    LoadedTree tree(ProcessConfiguration(Channel(0x201, kLoad, 1)));
    CStatusModuleProcess& module = Start(tree);
    procfs.AddProcess({.pid = 95, .utime = 70});
    tree.System().cpuTimes = {5, 5, 700, 700};
    module.Acquire(1);
    EXPECT_EQ(ByteOf(log.Of(kLoad).at(0)), 0);
    EXPECT_EQ(module.userTimeBaseline, 70 * HundredNsPerTick());
}

TEST_F(ProcessChannels, EachSampleCoversTheLastBasePeriodOnly) {
    procfs.AddProcess({.pid = 97, .utime = 0});
    LoadedTree tree(ProcessConfiguration(Channel(0x201, kLoad, 1)));
    CStatusModuleProcess& module = tree.Process();
    ASSERT_EQ(module.Prepare(300), S_OK);  // 1 Hz on 300 ms: samples on ticks 1, 4, 7
    ASSERT_EQ(module.decimation, 3u);

    // The acquisition thread's order for a short period: Refresh(0) before the
    // first tick, then per tick a new snapshot, Acquire and Refresh(1). Every
    // base period holds 1,000 ticks of all processors' time; the process uses
    // 10 %, 20 %, 30 % ... of successive periods.
    const ULONGLONG tick = HundredNsPerTick();
    CpuTimeSnapshot& snapshot = tree.System().cpuTimes;
    ULONGLONG utime = 0;
    module.Refresh(FALSE);
    for (int period = 1; period <= 7; ++period) {
        utime += 100 * static_cast<ULONGLONG>(period);
        procfs.AddProcess({.pid = 97, .utime = utime});
        snapshot.prevTotalTime = snapshot.totalTime;
        snapshot.totalTime += 1000 * tick;
        module.Acquire(period);
        module.Refresh(TRUE);
    }
    const auto loads = log.Of(kLoad);
    ASSERT_EQ(loads.size(), 3u);
    EXPECT_EQ(ByteOf(loads[0]), 10) << "the first period";
    EXPECT_EQ(ByteOf(loads[1]), 40) << "the fourth period alone";
    EXPECT_EQ(ByteOf(loads[2]), 70) << "the seventh period alone";
}

TEST_F(ProcessChannels, ALongPeriodSampleCoversTheSecondBeforeIt) {
    // The acquisition thread's order for a period above one second: per tick
    // a snapshot, Refresh(0), the lead second, a snapshot and Acquire, then
    // the rest of the period. The process uses 20 % of the machine in every
    // lead second and all of it for the rest of the period; only the lead
    // second may count.
    struct PeriodCase {
        double rate;
        DWORD periodMs;
    };
    const ULONGLONG tick = HundredNsPerTick();
    constexpr ULONGLONG kSecondTicks = 1500;  // 15 processors
    for (const PeriodCase c : {PeriodCase{0.2, 5000}, PeriodCase{0.5, 2000}, PeriodCase{0.9, 1111}}) {
        SCOPED_TRACE(c.rate);
        log.Clear();
        procfs.AddProcess({.pid = 93, .utime = 0});
        LoadedTree tree(Configuration(System(
            Module(0x100, "") +
            Module(0x200, Channel(0x201, kLoad, c.rate),
                   ModuleOptions().Rate(c.rate).Parameters(Parameter("processName", "fixture-app"))))));
        CStatusModuleProcess& module = tree.Process();
        ASSERT_EQ(module.Prepare(c.periodMs), S_OK);
        CpuTimeSnapshot& snapshot = tree.System().cpuTimes;
        const auto update = [&](ULONGLONG machineTicks) {
            snapshot.prevTotalTime = snapshot.totalTime;
            snapshot.totalTime += machineTicks * tick;
            ++snapshot.updates;
        };
        const ULONGLONG restTicks = kSecondTicks * (c.periodMs - 1000) / 1000;
        ULONGLONG utime = 0;
        for (int sample = 1; sample <= 3; ++sample) {
            update(restTicks);
            module.Refresh(FALSE);
            utime += kSecondTicks / 5;
            procfs.AddProcess({.pid = 93, .utime = utime});
            update(kSecondTicks);
            module.Acquire(sample);
            utime += restTicks;
            procfs.AddProcess({.pid = 93, .utime = utime});
        }
        const auto loads = log.Of(kLoad);
        ASSERT_EQ(loads.size(), 3u);
        for (const auto& load : loads) {
            EXPECT_EQ(ByteOf(load), 20);
        }
        CStatusContext::GetInstance()->ClearWatchList();
    }
}

TEST_F(ProcessChannels, AnExecIntoAnotherNameReadsAsTheOldProgramsEnd) {
    constexpr DWORD kOtherThreads = 21;
    procfs.AddProcess({.pid = 92, .utime = 100, .threads = 2, .residentPages = 256});
    LoadedTree tree(Configuration(
        System(Module(0x100, "") +
               Module(0x200, AllThreeChannels(),
                      ModuleOptions().Rate(1).Parameters(Parameter("processName", "fixture-app"))) +
               Module(0x200, Channel(0x203, kOtherThreads, 1),
                      ModuleOptions().Rate(1).Parameters(Parameter("processName", "other-app"))))));
    CStatusModuleProcess& old = Start(tree);
    CStatusModuleProcess& other = tree.Process(2);
    ASSERT_EQ(other.Prepare(1000), S_OK);
    ASSERT_EQ(old.processHandles.size(), 1u);
    ASSERT_TRUE(other.processHandles.empty());

    // The process runs another program before the modules have heard of it:
    // the old name reads the old program as ended, never the new one's values.
    procfs.AddProcess(
        {.pid = 92, .utime = 900, .threads = 7, .exe = "/usr/bin/other-app", .residentPages = 4096});
    tree.System().cpuTimes = {0, 0, 10000000, 0};
    old.Acquire(1);
    EXPECT_EQ(ByteOf(log.Of(kLoad).at(0)), 0) << "the new program's CPU";
    EXPECT_EQ(DwordOf(log.Of(kMemory).at(0)), 0u);
    EXPECT_EQ(DwordOf(log.Of(kThreads).at(0)), 0u);

    // Its events: the old name drops it, the new name lists it.
    CStatusContext::GetInstance()->NotifyProcessEvent(W("fixture-app").c_str(), 92);
    CStatusContext::GetInstance()->NotifyProcessEvent(W("other-app").c_str(), 92);
    old.Refresh(TRUE);
    other.Refresh(TRUE);
    EXPECT_TRUE(old.processHandles.empty());
    ASSERT_EQ(other.processHandles.size(), 1u);
    EXPECT_EQ(other.GetProcessThreadCount(), 7u);
}

// The boot clock in clock ticks, as procfs gives a process's start time.
ULONGLONG BootTicksNow() {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const auto perSecond = static_cast<ULONGLONG>(sysconf(_SC_CLK_TCK));
    return static_cast<ULONGLONG>(now.tv_sec) * perSecond +
           static_cast<ULONGLONG>(now.tv_nsec) * perSecond / 1'000'000'000ULL;
}

TEST_F(ProcessChannels, AProcessThatStartedInsideAWindowCountsFromItsStart) {
    procfs.AddProcess({.pid = 61, .utime = 500});
    procfs.AddProcess({.pid = 62, .utime = 400});
    LoadedTree tree(ProcessConfiguration(Channel(0x201, kLoad, 1)));
    CStatusModuleProcess& module = tree.Process();
    procfs.AddProcess({.pid = 62, .exe = "/usr/bin/other"});  // not of the name at the scan
    ASSERT_EQ(module.Prepare(1000), S_OK);
    const auto sample = [&](LONGLONG stamp) { SampleAfterASecond(tree, stamp); };
    module.Refresh(FALSE);  // the first window begins

    // Inside it a process of the name starts and uses 30 ticks before the
    // module hears of it; an older one runs the watched program now (an exec).
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // past the window's start in whole ticks
    const ULONGLONG started = BootTicksNow();
    procfs.AddProcess({.pid = 60, .utime = 30, .startTime = started});
    procfs.AddProcess({.pid = 62, .utime = 400});
    module.context->NotifyProcessEvent(W("fixture-app").c_str(), 60);
    module.context->NotifyProcessEvent(W("fixture-app").c_str(), 62);
    sample(1);
    module.Refresh(TRUE);  // lists both
    ASSERT_EQ(module.processHandles.size(), 3u);

    procfs.AddProcess({.pid = 60, .utime = 50, .startTime = started});
    procfs.AddProcess({.pid = 62, .utime = 420});
    sample(2);
    const auto loads = log.Of(kLoad);
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(ByteOf(loads[0]), 0);
    // 50 ticks of the new process from its start, 20 of the exec'd one since
    // it was listed, none of the idle one.
    EXPECT_EQ(ByteOf(loads[1]), 7);
}

TEST_F(ProcessChannels, AProcessThatStartedAndEndedUnlistedCountsItsFinalTimes) {
    procfs.AddProcess({.pid = 66, .utime = 500});
    LoadedTree tree(ProcessConfiguration(Channel(0x201, kLoad, 1)));
    CStatusModuleProcess& module = tree.Process();
    ASSERT_EQ(module.Prepare(1000), S_OK);
    const auto sample = [&](LONGLONG stamp) { SampleAfterASecond(tree, stamp); };
    module.Refresh(FALSE);

    // Inside the window: one process of the name starts, is heard of, uses
    // 40 ticks and ends before the module looks; one that started before the
    // window does the same (its time before the window is not the window's),
    // and so does one of another name reported under the watched one.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const ULONGLONG started = BootTicksNow();
    procfs.AddProcess({.pid = 67, .utime = 10, .startTime = started});
    procfs.AddProcess({.pid = 68, .utime = 10, .startTime = 5000});
    procfs.AddProcess({.pid = 69, .utime = 10, .startTime = started, .exe = "/usr/bin/other"});
    for (const DWORD pid : {67, 68, 69}) {
        module.context->NotifyProcessEvent(W("fixture-app").c_str(), pid);
    }
    for (const DWORD pid : {67, 68, 69}) {
        procfs.AddProcess({.pid = pid,
                           .utime = 40,
                           .startTime = pid == 68 ? 5000 : started,
                           .state = 'Z',
                           .exe = std::nullopt});  // ended, not yet reaped
        module.context->NotifyProcessEvent(W("fixture-app").c_str(), pid);
    }
    sample(1);
    module.Refresh(TRUE);
    EXPECT_EQ(module.processHandles.size(), 1u);
    sample(2);

    const auto loads = log.Of(kLoad);
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(ByteOf(loads[1]), 4) << "the 40 ticks that the new process of the name ended with";
}

TEST_F(ProcessChannels, AProcessWhoseStartWasReportedAfterTheNextWindowBeganCountsFromItsStart) {
    procfs.AddProcess({.pid = 70, .utime = 500});
    LoadedTree tree(ProcessConfiguration(Channel(0x201, kLoad, 1)));
    CStatusModuleProcess& module = Start(tree);
    const auto sample = [&](LONGLONG stamp) { SampleAfterASecond(tree, stamp); };

    // Two processes of the name start inside the first window, but their
    // start events come only after the next window has begun (late events,
    // or a start time cut down to its clock tick before that window's start).
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const ULONGLONG started = BootTicksNow();
    procfs.AddProcess({.pid = 71, .utime = 10, .startTime = started});
    procfs.AddProcess({.pid = 72, .utime = 10, .startTime = started});
    sample(1);
    module.Refresh(TRUE);
    ASSERT_EQ(module.processHandles.size(), 1u);
    for (const DWORD pid : {71, 72}) {
        module.context->NotifyProcessEvent(W("fixture-app").c_str(), pid);
    }
    // One ends with 40 ticks before the module looks; the other runs on.
    procfs.AddProcess({.pid = 71, .utime = 40, .startTime = started, .state = 'Z', .exe = std::nullopt});
    module.context->NotifyProcessEvent(W("fixture-app").c_str(), 71);
    procfs.AddProcess({.pid = 72, .utime = 50, .startTime = started});
    sample(2);
    module.Refresh(TRUE);
    EXPECT_EQ(module.processHandles.size(), 2u);
    procfs.AddProcess({.pid = 72, .utime = 60, .startTime = started});
    sample(3);

    const auto loads = log.Of(kLoad);
    ASSERT_EQ(loads.size(), 3u);
    EXPECT_EQ(ByteOf(loads[2]), 10) << "40 ticks of the ended one and all 60 of the running one";
}

TEST_F(ProcessChannels, AFullScanKeepsTheCountOfAProcessItListsAgain) {
    procfs.AddProcess({.pid = 75, .utime = 500});
    LoadedTree tree(ProcessConfiguration(Channel(0x201, kLoad, 1)));
    CStatusModuleProcess& module = Start(tree);
    const auto sample = [&](LONGLONG stamp) { SampleAfterASecond(tree, stamp); };

    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const ULONGLONG started = BootTicksNow();
    procfs.AddProcess({.pid = 76, .utime = 10, .startTime = started});
    module.context->NotifyProcessEvent(W("fixture-app").c_str(), 76);
    sample(1);
    module.Refresh(TRUE);  // listed: it counts from its start
    procfs.AddProcess({.pid = 76, .utime = 30, .startTime = started});
    sample(2);
    module.RequestFullScan();
    module.Refresh(TRUE);  // listed again by the scan
    ASSERT_EQ(module.processHandles.size(), 2u);
    procfs.AddProcess({.pid = 76, .utime = 80, .startTime = started});
    sample(3);

    const auto loads = log.Of(kLoad);
    ASSERT_EQ(loads.size(), 3u);
    EXPECT_EQ(ByteOf(loads[1]), 3) << "its first 30 ticks";
    EXPECT_EQ(ByteOf(loads[2]), 5) << "its growth since, not its whole life again";
}

TEST_F(ProcessChannels, AnEmptyListDeliversItsOwnValuesOncePerSample) {
    procfs.AddProcess({.pid = 99, .exe = "/usr/bin/other"});
    LoadedTree tree(ProcessConfiguration(AllThreeChannels()));
    CStatusModuleProcess& module = tree.Process();
    ASSERT_EQ(module.Prepare(100), S_OK);  // 1 Hz on 100 ms: every tenth tick
    ASSERT_TRUE(module.processHandles.empty());
    tree.System().cpuTimes = {0, 0, 10000000, 0};
    for (int tick = 0; tick < 11; ++tick) {
        module.Refresh(TRUE);
        module.Acquire(tick);
    }
    ASSERT_EQ(log.Of(kLoad).size(), 2u);
    ASSERT_EQ(log.Of(kMemory).size(), 2u);
    ASSERT_EQ(log.Of(kThreads).size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(ByteOf(log.Of(kLoad)[i]), 255);
        EXPECT_EQ(DwordOf(log.Of(kMemory)[i]), 0u);
        EXPECT_EQ(DwordOf(log.Of(kThreads)[i]), 0u);
    }
}

}  // namespace
