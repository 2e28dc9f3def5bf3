// Process functions at the edges of a process's life, on the live machine: a
// process whose leader has exited while its other threads run on, and an
// executable whose file name really ends in " (deleted)".
#include "procfs/procfs.h"
#include "netlink/task_exit_records.h"
#include "live_procfs_test.h"
#include "process_queries.h"

#include <test_support/child_process.h>
#include <test_support/temp_folder.h>
#include <test_support/wait.h>

#include <platform/handle_diagnostics.h>
#include <platform/unique_handle.h>
#include <platform/process_threads.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace {

using test::AsCount;
using test_support::WaitUntil;

constexpr DWORD kQueryAccess = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ;
constexpr int kParkedThreads = 3;

std::optional<platform::procfs::PidStat> ProcfsStat(pid_t pid) {
    return platform::procfs::ReadPidStat("/proc", static_cast<DWORD>(pid));
}

ULONGLONG CpuTime(HANDLE process) {
    FILETIME c{}, e{}, k{}, u{};
    EXPECT_TRUE(GetProcessTimes(process, &c, &e, &k, &u));
    return AsCount(k) + AsCount(u);
}

// The snapshot's entry for `pid`: its thread count and name; nullopt when unlisted.
std::optional<std::pair<DWORD, std::string>> SnapshotEntry(DWORD pid) {
    platform::unique_hfile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ProcessID == pid) {
            return std::make_pair(entry.cntThreads, platform::Utf8FromWide(entry.szExeFile));
        }
    }
    return std::nullopt;
}

// Resident bytes of a live thread of `pid` other than its leader, read from
// its task folder; 0 when there is none.
ULONGLONG ThreadResidentBytes(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::string stat, statm;
        if (task.path().filename() == std::to_string(pid) ||
            !platform::procfs::ReadWholeFile(task.path() / "stat", stat) ||
            !platform::procfs::ReadWholeFile(task.path() / "statm", statm)) {
            continue;
        }
        const auto parsed = platform::procfs::ParsePidStat(stat);
        const auto bytes =
            platform::procfs::ParseStatmResidentBytes(statm, static_cast<ULONGLONG>(::sysconf(_SC_PAGESIZE)));
        if (parsed && parsed->state != 'Z' && bytes) {
            return *bytes;
        }
    }
    return 0;
}

class ProcessEdges : public test::LiveProcfsTest {};

TEST_F(ProcessEdges, AProcessWhoseLeaderExitedRunsOnWithItsThreads) {
    test_support::ProgramCopy program(test_support::TestChildPath(), "edge-");
    auto child = test_support::StartTestChildShape(program.Path(), kParkedThreads, "leader-exits");
    const DWORD pid = static_cast<DWORD>(child.Pid());
    ASSERT_TRUE(WaitUntil([&] {
        const auto stat = ProcfsStat(child.Pid());
        return stat && stat->state == 'Z' && stat->numThreads >= 1 + kParkedThreads;
    })) << "the child's leader did not exit";

    // The snapshot lists it under its name with the threads that run: procfs
    // counts the exited leader too.
    const auto entry = SnapshotEntry(pid);
    ASSERT_TRUE(entry) << "the snapshot left the running process out";
    EXPECT_EQ(entry->second, program.Name());
    EXPECT_EQ(entry->first, ProcfsStat(child.Pid())->numThreads - 1);

    // It can be opened and is named by a live thread's executable.
    platform::unique_handle process(OpenProcess(kQueryAccess, FALSE, pid));
    ASSERT_NE(process.get(), nullptr) << "OpenProcess failed with " << GetLastError();
    EXPECT_EQ(test::BaseNameOf(process.get()), program.Name());

    // Its times are the group's, and they grow while its thread spins.
    const ULONGLONG start = CpuTime(process.get());
    EXPECT_TRUE(WaitUntil([&] { return CpuTime(process.get()) > start; }));
    FILETIME c{}, exit{}, k{}, u{};
    ASSERT_TRUE(GetProcessTimes(process.get(), &c, &exit, &k, &u));
    EXPECT_EQ(AsCount(exit), 0u) << "a running process has no exit time";

    DWORD threads = 0;
    ASSERT_TRUE(PlatformGetProcessThreadCount(process.get(), &threads));
    EXPECT_EQ(threads, ProcfsStat(child.Pid())->numThreads - 1);

    // Its working set is a live thread's resident memory, not the leader's 0.
    const ULONGLONG before = ThreadResidentBytes(child.Pid());
    PROCESS_MEMORY_COUNTERS counters{};
    ASSERT_TRUE(GetProcessMemoryInfo(process.get(), &counters, sizeof(counters)));
    const ULONGLONG after = ThreadResidentBytes(child.Pid());
    EXPECT_GT(counters.WorkingSetSize, 0u);
    EXPECT_GE(counters.WorkingSetSize, std::min(before, after));
    EXPECT_LE(counters.WorkingSetSize, std::max(before, after));

    // When its last thread ends, so does the process.
    child.Stop();
    ASSERT_EQ(child.Wait(), 0);
    ASSERT_TRUE(GetProcessTimes(process.get(), &c, &exit, &k, &u));
    EXPECT_NE(AsCount(exit), 0u);
    EXPECT_FALSE(SnapshotEntry(pid));
}

// A child that waits, then burns 300 ms of CPU and exits, reaped by the test:
// its handle reports the times it ended with, from the kernel's exit records.
void ExpectAReapedChildKeepsTheTimesItEndedWith() {
    // The child waits, then burns 300 ms of CPU and exits; the test reaps it.
    auto child = test_support::StartTestChildShape(test_support::TestChildPath(), 0, "burn-exit", {"300"});
    platform::unique_handle process(OpenProcess(kQueryAccess, FALSE, static_cast<DWORD>(child.Pid())));
    ASSERT_NE(process.get(), nullptr);
    const ULONGLONG before = CpuTime(process.get());
    const auto stat = ProcfsStat(child.Pid());
    ASSERT_TRUE(stat);
    ASSERT_TRUE(child.Send('g'));
    ASSERT_EQ(child.Wait(), 0);
    const rusage& usage = child.Usage();
    const auto Units = [](const timeval& t) {
        return static_cast<ULONGLONG>(t.tv_sec) * 10'000'000ULL + static_cast<ULONGLONG>(t.tv_usec) * 10ULL;
    };
    const ULONGLONG used = Units(usage.ru_utime) + Units(usage.ru_stime);
    ASSERT_GE(used, 3'000'000ULL) << "the child burned less than it was asked to";

    // Its procfs entry is gone; the handle reports what it ended with, as the
    // kernel's exit records tell it, not the 0 it read before the burn.
    FILETIME c{}, exit{}, k{}, u{};
    ASSERT_TRUE(GetProcessTimes(process.get(), &c, &exit, &k, &u));
    EXPECT_NE(AsCount(exit), 0u);
    const ULONGLONG reported = AsCount(k) + AsCount(u);
    EXPECT_LT(before, 1'000'000ULL) << "the first reading came after the burn";
    const auto recorded =
        platform::task_exit::FinalTimes(static_cast<uint32_t>(child.Pid()), stat->startTimeTicks);
    ASSERT_TRUE(recorded) << "no exit record for the reaped child";
    EXPECT_EQ(reported, std::max(before, recorded->kernel + recorded->user));
    EXPECT_GT(reported, before) << "the burn is missing";
    // The records count scheduler ticks, which a loaded machine (time stolen
    // from a virtual processor, short preemptions) takes well apart from the
    // reaping parent's exact run time; a slip of units is a factor of ten.
    EXPECT_GE(reported, used / 4) << "before " << before << ", used " << used;
    EXPECT_LE(reported, used * 4) << "before " << before << ", used " << used;
}

TEST_F(ProcessEdges, AReapedProcessKeepsTheTimesItEndedWith) {
    if (!PlatformTaskExitRecordsActive()) {
        GTEST_SKIP() << "the kernel's exit records need CAP_NET_ADMIN";
    }
    ASSERT_NO_FATAL_FAILURE(ExpectAReapedChildKeepsTheTimesItEndedWith());
}

// The exit reader lets the kernel drop the records of groups no one watches;
// a group watched after that filter was set must still get its records.
TEST_F(ProcessEdges, AProcessWatchedAfterTheReaderFilteredRecordsKeepsItsTimesToo) {
    if (!PlatformTaskExitRecordsActive()) {
        GTEST_SKIP() << "the kernel's exit records need CAP_NET_ADMIN";
    }
    ASSERT_NO_FATAL_FAILURE(ExpectAReapedChildKeepsTheTimesItEndedWith());
    // Time for the reader to drain and set its filter for the groups then watched.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_NO_FATAL_FAILURE(ExpectAReapedChildKeepsTheTimesItEndedWith());
}

TEST_F(ProcessEdges, AnExecutableReallyNamedDeletedKeepsItsName) {
    test_support::TempFolder folder;
    const std::string name = "x-" + std::to_string(::getpid()) + " (deleted)";
    const std::string program = folder.File(name);
    std::filesystem::copy_file(test_support::TestChildPath(), program);
    {
        auto child = test_support::StartTestChild(program, 0, false);
        const DWORD pid = static_cast<DWORD>(child.Pid());
        ASSERT_TRUE(WaitUntil([&] {
            std::error_code error;
            const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
            return !error && exe.filename() == name;
        })) << "the child did not start as "
            << name;
        platform::unique_handle process(OpenProcess(kQueryAccess, FALSE, pid));
        ASSERT_NE(process.get(), nullptr);
        EXPECT_EQ(test::BaseNameOf(process.get()), name);
        const auto entry = SnapshotEntry(pid);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->second, name);

        // Once the file is gone the kernel marks the link, and the mark is dropped.
        std::filesystem::remove(program);
        platform::unique_handle reopened(OpenProcess(kQueryAccess, FALSE, pid));
        ASSERT_NE(reopened.get(), nullptr);
        EXPECT_EQ(test::BaseNameOf(reopened.get()), name);
    }
}

}  // namespace
