// The connector's news of one gather window: what is read of procfs and which
// events it makes, over a fake of the reads that counts them.
#include "wmi/connector_news.h"

#include "process_event_text.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>

namespace {

using platform::wmi::ConnectorEvent;
using platform::wmi::ConnectorNews;
using platform::wmi::ProcessEvent;
using platform::wmi::ProcessEventKind;
using platform::wmi::ProcessReads;
using platform::wmi::ProcessRecord;
using platform::wmi::ProcessTable;
using platform::wmi::testing::Describe;
using platform::wmi::testing::Process;
using Type = ConnectorEvent::Type;

// Windows that follow each other closely: new processes that run are held over.
constexpr bool kHold = true;

// The machine as the reads find it when the window is handled: processes that
// run, and pids whose group may run as far as a look without procfs can tell
// (a leader that exited while a thread had not yet, say).
class FakeReads final : public ProcessReads {
public:
    std::map<uint32_t, ProcessRecord> running;
    std::set<uint32_t> undecided;
    std::set<uint32_t> unreaped;          // ended, and their parents have not reaped them yet
    std::map<uint32_t, int> procfsReads;  // per pid: Read, Runs and ExePath calls
    std::map<uint32_t, int> groupLooks;   // per pid: GroupMayRun calls

    std::map<uint32_t, int> statReads;  // per pid: Read calls

    std::optional<ProcessRecord> Read(uint32_t pid, const ProcessRecord* sameExecutableAs) override {
        ++procfsReads[pid];
        ++statReads[pid];
        const auto found = running.find(pid);
        if (found == running.end()) {
            return std::nullopt;
        }
        ProcessRecord record = found->second;
        if (sameExecutableAs != nullptr) {
            record.name = sameExecutableAs->name;
            record.path = sameExecutableAs->path;
        }
        return record;
    }
    bool Runs(uint32_t pid) override {
        ++procfsReads[pid];
        return running.count(pid) != 0;
    }
    std::optional<std::string> ExePath(uint32_t pid) override {
        ++procfsReads[pid];
        const auto found = running.find(pid);
        return found == running.end() ? std::nullopt : std::optional<std::string>(found->second.path);
    }
    bool Reaped(uint32_t pid) override {
        return running.count(pid) == 0 && undecided.count(pid) == 0 && unreaped.count(pid) == 0;
    }
    // Every look counts: the news asks Reaped first and looks at the group
    // only of a process that is not reaped.
    bool GroupMayRun(uint32_t pid) override {
        ++groupLooks[pid];
        return running.count(pid) != 0 || undecided.count(pid) != 0;
    }
};

// A process of the window's storm: forked by `parent`, exec'd, ended.
void ShortLived(std::vector<ConnectorEvent>& news, uint32_t pid, uint32_t parent) {
    news.push_back({Type::NewProcess, pid, parent});
    news.push_back({Type::Exec, pid});
    news.push_back({Type::Exit, pid});
}

TEST(ConnectorNewsTest, AProcessBornAndEndedInTheWindowIsNeverReadAndAWatchedStartIsFollowed) {
    ProcessTable table;
    table.Reset({Process(500, 1, "watched"), Process(600, 2, "make"), Process(650, 3, "watched")});
    FakeReads reads;
    reads.running[600] = Process(600, 2, "make");
    reads.running[650] = Process(650, 3, "watched");
    ConnectorNews handling(table, reads);

    std::vector<ConnectorEvent> news;
    for (uint32_t pid = 1000; pid < 1200; ++pid) {
        ShortLived(news, pid, 600);
        if (pid == 1100) {
            // Inside the storm: a watched process starts and stays, a known
            // watched one ends, and one that lives on forks a thread that ends.
            news.push_back({Type::NewProcess, 700, 600});
            news.push_back({Type::Exec, 700});
            news.push_back({Type::Exit, 500});
            news.push_back({Type::ThreadExit, 650});
        }
    }
    // A pid that ended in the window and was taken again by a watched start.
    ShortLived(news, 800, 600);
    news.push_back({Type::NewProcess, 800, 600});
    news.push_back({Type::Exec, 800});
    reads.running[700] = Process(700, 9, "watched");
    reads.running[800] = Process(800, 10, "watched");

    std::vector<ProcessEvent> events;
    handling.HandleWindow(news, events, kHold);
    EXPECT_TRUE(news.empty());
    EXPECT_EQ(Describe(events), "-watched:500 ");
    // The starts that run on are held over and followed with the next window,
    // where a held-over process that has ended meanwhile is not read either.
    EXPECT_TRUE(handling.HoldsNews());
    EXPECT_TRUE(reads.procfsReads.empty()) << "nothing was read in the first window";
    news = {{Type::NewProcess, 1300, 600}};
    ShortLived(news, 1301, 600);
    events.clear();
    handling.HandleWindow(news, events, kHold);
    EXPECT_EQ(Describe(events), "+watched:700 +watched:800 ");
    news = {{Type::Exit, 1300}};  // ended before the window that was to read it
    handling.HandleWindow(news, events, kHold);
    EXPECT_FALSE(handling.HoldsNews());
    EXPECT_EQ(Describe(events), "+watched:700 +watched:800 ");
    EXPECT_EQ(reads.procfsReads.count(1300), 0u);
    for (uint32_t pid = 1000; pid < 1200; ++pid) {
        ASSERT_EQ(reads.procfsReads.count(pid), 0u) << "pid " << pid << " was read";
    }
    EXPECT_EQ(reads.procfsReads.count(1301), 0u);
    EXPECT_EQ(reads.procfsReads[700], 1) << "a start that runs on is read once";
    EXPECT_EQ(reads.procfsReads[800], 1);
    EXPECT_EQ(reads.procfsReads.count(500), 0u) << "a reaped process ends without a read";
    EXPECT_EQ(reads.procfsReads.count(650), 0u) << "a thread's exit in a running group needs no read";
    ProcessRecord found;
    EXPECT_TRUE(table.Find(650, found)) << "a thread's exit ended its process";
    EXPECT_TRUE(table.Find(600, found));
    EXPECT_EQ(table.Size(), 4u) << "make, the watched 650, 700 and 800";
}

TEST(ConnectorNewsTest, AForkThatDidNotExecTakesItsParentsProgramFromTheTable) {
    ProcessTable table;
    table.Reset({Process(600, 2, "shell")});
    FakeReads reads;
    reads.running[610] = Process(610, 4, "stat-name");
    ConnectorNews handling(table, reads);
    std::vector<ConnectorEvent> news = {{Type::NewProcess, 610, 600}};
    std::vector<ProcessEvent> events;
    // A lone window, not held over: read at once.
    handling.HandleWindow(news, events, !kHold);
    EXPECT_FALSE(handling.HoldsNews());
    EXPECT_EQ(Describe(events), "+shell:610 ");
    EXPECT_EQ(reads.procfsReads[610], 1);
    EXPECT_EQ(events.at(0).process.startTime, 4u);
}

TEST(ConnectorNewsTest, AGroupBornInTheWindowWhoseLeaderWentFirstRunsUntilItsLastThreadEnds) {
    ProcessTable table;
    table.Reset({});
    FakeReads reads;
    reads.running[300] = Process(300, 7, "leaderless");
    // Its last thread was still exiting at the look, and was gone at the read.
    reads.undecided.insert(310);
    ConnectorNews handling(table, reads);
    std::vector<ConnectorEvent> news;
    ShortLived(news, 300, 1);
    news.push_back({Type::ThreadExit, 300});  // not its last thread: the group runs on
    ShortLived(news, 310, 1);
    std::vector<ProcessEvent> events;
    // Neither is reaped: while news comes thick both are looked at with the
    // next window, in which another thread of 300 ends.
    handling.HandleWindow(news, events, kHold);
    EXPECT_EQ(Describe(events), "");
    EXPECT_TRUE(handling.HoldsNews());
    news = {{Type::ThreadExit, 300}};
    handling.HandleWindow(news, events, kHold);
    EXPECT_EQ(Describe(events), "+leaderless:300 ");

    // A later window: another thread ends while the group runs, then its last one.
    news = {{Type::ThreadExit, 300}};
    events.clear();
    handling.HandleWindow(news, events, kHold);
    EXPECT_EQ(Describe(events), "");
    reads.running.erase(300);
    news = {{Type::ThreadExit, 300}};
    handling.HandleWindow(news, events, kHold);
    EXPECT_EQ(Describe(events), "-leaderless:300 ");
    EXPECT_EQ(table.Size(), 0u);
}

// A process born and ended in the window whose parent has not reaped it yet
// would need a look at its group (three system calls); while news comes thick
// it waits a window for its parent instead, and is looked at only if it is
// still there then. A thin window looks at once.
TEST(ConnectorNewsTest, AnUnreapedProcessOfAThickWindowIsLookedAtOnlyIfStillUnreapedAWindowLater) {
    ProcessTable table;
    table.Reset({Process(600, 2, "make")});
    FakeReads reads;
    reads.running[600] = Process(600, 2, "make");
    ConnectorNews handling(table, reads);
    std::vector<ConnectorEvent> news;
    for (uint32_t pid = 100; pid < 110; ++pid) {
        ShortLived(news, pid, 600);
        reads.unreaped.insert(pid);
    }
    std::vector<ProcessEvent> events;
    handling.HandleWindow(news, events, kHold);
    EXPECT_TRUE(handling.HoldsNews());
    EXPECT_TRUE(reads.groupLooks.empty());
    // Reaped meanwhile, but for 105; 103's pid is taken again by a new process.
    for (uint32_t pid = 100; pid < 110; ++pid) {
        if (pid != 105) {
            reads.unreaped.erase(pid);
        }
    }
    news = {{Type::NewProcess, 103, 600}, {Type::Exit, 103}};
    handling.HandleWindow(news, events, kHold);
    EXPECT_EQ(reads.groupLooks, (std::map<uint32_t, int>{{105, 1}}));
    EXPECT_FALSE(handling.HoldsNews()) << "each is held once";
    EXPECT_EQ(Describe(events), "");
    EXPECT_TRUE(reads.procfsReads.empty());
    EXPECT_EQ(table.Size(), 1u);

    reads.unreaped.insert(200);
    ShortLived(news, 200, 600);
    handling.HandleWindow(news, events, !kHold);
    EXPECT_EQ(reads.groupLooks[200], 1) << "a thin window looks at once";
    EXPECT_FALSE(handling.HoldsNews());
}

// The fork's news carries the pid, the parent and the start: a new process
// costs the read of its exe link alone, or none when it has not run exec and
// its parent is known. One in kCheckStartEvery is read from stat to check the
// start; once stat disagrees, every new process is read from stat.
TEST(ConnectorNewsTest, ANewProcessTakesItsStartFromTheForkAndReadsOnlyItsExeLink) {
    constexpr uint32_t kEvery = ConnectorNews::kCheckStartEvery;
    ProcessTable table;
    table.Reset({Process(600, 2, "make")});
    FakeReads reads;
    reads.running[600] = Process(600, 2, "make");
    ConnectorNews handling(table, reads);
    std::vector<ConnectorEvent> news;
    for (uint32_t pid = 1000; pid < 1000 + kEvery - 1; ++pid) {
        news.push_back({Type::NewProcess, pid, 600, 5000 + pid});
        news.push_back({Type::Exec, pid});
        // Stat agrees but for a tick: the stamp came a moment after the start.
        reads.running[pid] = Process(pid, 5000 + pid - pid % 2, "cc");
    }
    news.push_back({Type::NewProcess, 2000, 600, 7000});  // a fork that did not exec
    std::vector<ProcessEvent> events;
    handling.HandleWindow(news, events, !kHold);
    ASSERT_EQ(events.size(), kEvery);
    EXPECT_EQ(reads.statReads, (std::map<uint32_t, int>{{1000, 1}})) << "the first is checked";
    EXPECT_EQ(reads.procfsReads.size(), kEvery - 1) << "each exec'd process read once, the fork not at all";
    EXPECT_EQ(events.at(1).process.startTime, 6001u);
    EXPECT_EQ(events.at(1).process.parentPid, 600u);
    EXPECT_EQ(events.at(1).process.path, "/usr/bin/cc");
    EXPECT_EQ(Describe({events.back()}), "+make:2000 ");
    EXPECT_EQ(events.back().process.startTime, 7000u);

    // The next check finds stat's start elsewhere: stat is read from then on.
    news.clear();
    for (uint32_t pid = 3000; pid < 3003; ++pid) {
        news.push_back({Type::NewProcess, pid, 600, 9000});
        news.push_back({Type::Exec, pid});
        reads.running[pid] = Process(pid, 8000, "ld");
    }
    events.clear();
    handling.HandleWindow(news, events, !kHold);
    EXPECT_EQ(reads.statReads.size(), 4u);
    for (const ProcessEvent& event : events) {
        EXPECT_EQ(event.process.startTime, 8000u) << event.process.pid;
    }
}

// After a steady window only the young are held over: a process whose fork
// was stamped at or before the limit has had its time to end, and holding it
// would only make it late.
TEST(ConnectorNewsTest, OnlyANewbornStampedAfterTheLimitIsHeldOver) {
    ProcessTable table;
    table.Reset({Process(600, 2, "make")});
    FakeReads reads;
    reads.running[700] = Process(700, 5, "old");
    reads.running[701] = Process(701, 6, "young");
    ConnectorNews handling(table, reads);
    std::vector<ConnectorEvent> news = {{Type::NewProcess, 700, 600, 0, 2000},
                                        {Type::Exec, 700},
                                        {Type::NewProcess, 701, 600, 0, 2001},
                                        {Type::Exec, 701}};
    std::vector<ProcessEvent> events;
    handling.HandleWindow(news, events, kHold, 2000);
    EXPECT_EQ(Describe(events), "+old:700 ");
    EXPECT_TRUE(handling.HoldsNews());
    handling.HandleWindow(news, events, kHold, 3000);
    EXPECT_EQ(Describe(events), "+old:700 +young:701 ");
}

TEST(ConnectorNewsTest, AKnownProcessThatExecsIsReadForItsNewProgramOnly) {
    ProcessTable table;
    table.Reset({Process(40, 3, "sh")});
    FakeReads reads;
    reads.running[40] = Process(40, 3, "tool");
    ConnectorNews handling(table, reads);
    std::vector<ConnectorEvent> news = {{Type::Exec, 40}, {Type::Exit, 40}};
    // Still there when the window is handled: an exit of a process that runs
    // (a leader whose threads run on) is no deletion.
    std::vector<ProcessEvent> events;
    handling.HandleWindow(news, events, !kHold);
    EXPECT_EQ(Describe(events), "-sh:40 +tool:40 ");
    reads.running.erase(40);
    news = {{Type::ThreadExit, 40}};
    handling.HandleWindow(news, events, !kHold);
    EXPECT_EQ(Describe(events), "-sh:40 +tool:40 -tool:40 ");
}

// The connector passes the exits of threads other than a leader only for
// leaderless groups, which end with their last thread: the news tells when
// that set changes, and once those exits pass, ends a group whose last thread
// ended before they did.
TEST(ConnectorNewsTest, ThreadExitsAreAskedForOnlyForLeaderlessGroupsAndOneThatEndedMeanwhileEnds) {
    ProcessTable table;
    table.Reset({Process(40, 3, "java"), Process(50, 4, "node")});
    FakeReads reads;
    reads.running[40] = Process(40, 3, "java");
    reads.running[50] = Process(50, 4, "node");
    ConnectorNews handling(table, reads);
    EXPECT_FALSE(handling.TakeLeaderlessChange());
    std::vector<ConnectorEvent> news = {{Type::Exit, 40}, {Type::Exit, 50}};
    std::vector<ProcessEvent> events;
    handling.HandleWindow(news, events, !kHold);
    EXPECT_EQ(Describe(events), "");
    auto groups = handling.TakeLeaderlessChange();
    ASSERT_TRUE(groups);
    EXPECT_EQ(std::set<uint32_t>(groups->begin(), groups->end()), (std::set<uint32_t>{40, 50}));
    EXPECT_FALSE(handling.TakeLeaderlessChange());

    // 50's last thread ended while its exit was still dropped.
    reads.running.erase(50);
    handling.RecheckLeaderless(events);
    EXPECT_EQ(Describe(events), "-node:50 ");
    EXPECT_EQ(handling.TakeLeaderlessChange(), std::vector<uint32_t>{40});
    const auto readsOf40 = reads.procfsReads[40];
    handling.RecheckLeaderless(events);
    EXPECT_EQ(reads.procfsReads[40], readsOf40) << "nothing new to check";

    reads.running.erase(40);
    news = {{Type::ThreadExit, 40}};
    handling.HandleWindow(news, events, !kHold);
    EXPECT_EQ(Describe(events), "-node:50 -java:40 ");
    EXPECT_EQ(handling.TakeLeaderlessChange(), std::vector<uint32_t>{});
    EXPECT_EQ(table.Size(), 0u);
}

// The end of a known process that its parent has not reaped yet would need a
// look at its group (three system calls); while news comes thick it waits a
// window instead, and once reaped it ends without one. A pid taken again by a
// new process was reaped for certain, and ends its old process without a call.
TEST(ConnectorNewsTest, AnUnreapedKnownProcessOfAThickWindowEndsAWindowLaterWithoutALookAtItsGroup) {
    ProcessTable table;
    table.Reset({Process(40, 3, "cc"), Process(41, 4, "ld"), Process(42, 5, "as"), Process(43, 6, "sh")});
    FakeReads reads;
    for (uint32_t pid = 40; pid < 44; ++pid) {
        reads.unreaped.insert(pid);
    }
    ConnectorNews handling(table, reads);
    // 43 is reaped at once and its pid taken again within the same window.
    std::vector<ConnectorEvent> news = {{Type::Exit, 40}, {Type::Exit, 41},          {Type::Exit, 42},
                                        {Type::Exit, 43}, {Type::NewProcess, 43, 1}, {Type::Exec, 43}};
    reads.running[43] = Process(43, 9, "make");
    std::vector<ProcessEvent> events;
    handling.HandleWindow(news, events, kHold);
    EXPECT_EQ(Describe(events), "-sh:43 ");
    EXPECT_TRUE(handling.HoldsNews());
    EXPECT_TRUE(reads.groupLooks.empty());

    // By the next window 40 was reaped, 41's pid was taken again, 42 still waits.
    reads.unreaped.erase(40);
    reads.unreaped.erase(41);
    reads.running[41] = Process(41, 10, "make");
    news = {{Type::NewProcess, 41, 1}, {Type::Exec, 41}};
    handling.HandleWindow(news, events, kHold);
    // The new 43, held over as a start is, is read now.
    EXPECT_EQ(Describe(events), "-sh:43 -cc:40 -ld:41 -as:42 +make:43 ");
    EXPECT_EQ(reads.groupLooks, (std::map<uint32_t, int>{{42, 1}})) << "each end is held once";
    EXPECT_EQ(reads.procfsReads.count(40) + reads.procfsReads.count(42), 0u);
    handling.HandleWindow(news, events, kHold);
    EXPECT_EQ(Describe(events), "-sh:43 -cc:40 -ld:41 -as:42 +make:43 +make:41 ");
    EXPECT_FALSE(handling.HoldsNews());
}

}  // namespace

namespace {

// Whether a group may run, told without procfs, of a child in each state.
TEST(ProcfsReadsTest, AGroupMayRunUntilItsLastThreadHasExitedReapedOrNot) {
    platform::wmi::ProcfsReads reads("/proc");
    const pid_t running = fork();
    ASSERT_NE(running, -1);
    if (running == 0) {
        pause();
        _exit(0);
    }
    const pid_t ending = fork();
    ASSERT_NE(ending, -1);
    if (ending == 0) {
        _exit(0);
    }
    // Ended and not reaped: a zombie whose group has exited.
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(ending), &info, WEXITED | WNOWAIT), 0);
    EXPECT_TRUE(reads.GroupMayRun(static_cast<uint32_t>(running)));
    EXPECT_FALSE(reads.GroupMayRun(static_cast<uint32_t>(ending))) << "an unreaped zombie";
    ASSERT_EQ(waitpid(ending, nullptr, 0), ending);
    EXPECT_FALSE(reads.GroupMayRun(static_cast<uint32_t>(ending))) << "a reaped process";
    kill(running, SIGKILL);
    ASSERT_EQ(waitpid(running, nullptr, 0), running);
    EXPECT_FALSE(reads.GroupMayRun(static_cast<uint32_t>(running)));
}

}  // namespace
