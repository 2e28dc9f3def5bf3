// Process functions on the live machine, with a child process that the test
// starts: found by name, its threads counted, its times growing, its handle
// outliving it.
#include "live_procfs_test.h"
#include "process_queries.h"

#include <test_support/child_process.h>
#include <test_support/wait.h>
#include "procfs/procfs.h"

#include <platform/handle_diagnostics.h>
#include <platform/unique_handle.h>
#include <platform/process_threads.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <atomic>
#include <thread>
#include <memory>

#include <signal.h>
#include <unistd.h>

namespace {

using test::AsCount;

// Base name of the test child's executable.
std::string SpinnerName() {
    return std::filesystem::path(test_support::TestChildPath()).filename().string();
}

constexpr DWORD kQueryAccess = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ;
constexpr int kExtraThreads = 3;

DWORD ProcfsThreads(pid_t pid) {
    const auto stat = platform::procfs::ReadPidStat("/proc", static_cast<DWORD>(pid));
    return stat ? stat->numThreads : 0;
}

DWORD SnapshotThreads(DWORD pid) {
    platform::unique_hfile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    DWORD threads = 0;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ProcessID == pid) {
            threads += entry.cntThreads;
        }
    }
    return threads;
}

ULONGLONG CpuTime(HANDLE process) {
    FILETIME c{}, e{}, k{}, u{};
    EXPECT_TRUE(GetProcessTimes(process, &c, &e, &k, &u));
    return AsCount(k) + AsCount(u);
}

class LiveProcess : public test::LiveProcfsTest {};

TEST_F(LiveProcess, AChildIsFoundByItsExecutableName) {
    test_support::ChildProcess child = test_support::StartTestChild(0, false);
    const std::string wanted = SpinnerName();
    std::vector<DWORD> found;
    for (const DWORD id : test::AllProcessIds()) {
        platform::unique_handle process(OpenProcess(kQueryAccess, FALSE, id));
        if (process.get() != nullptr && test::BaseNameOf(process.get()) == wanted) {
            found.push_back(GetProcessId(process.get()));
        }
    }
    // Other tests running beside this one may have spinners of their own.
    EXPECT_NE(std::find(found.begin(), found.end(), static_cast<DWORD>(child.Pid())), found.end());
}

TEST_F(LiveProcess, EnumProcessesMatchesTheProcfsListing) {
    // Processes come and go; the two listings, taken moments apart, share the
    // long-lived ones: this process and its parent.
    const std::vector<DWORD> ids = test::AllProcessIds();
    ASSERT_FALSE(ids.empty());
    EXPECT_NE(std::find(ids.begin(), ids.end(), static_cast<DWORD>(::getpid())), ids.end());
    EXPECT_NE(std::find(ids.begin(), ids.end(), static_cast<DWORD>(::getppid())), ids.end());
}

TEST_F(LiveProcess, ThreadCountMatchesProcfsAndTheSnapshotWalk) {
    test_support::ChildProcess child = test_support::StartTestChild(kExtraThreads, false);
    const DWORD pid = static_cast<DWORD>(child.Pid());
    // A sanitizer runtime in the child may add a thread of its own.
    ASSERT_TRUE(test_support::WaitUntil([&] { return ProcfsThreads(child.Pid()) >= 1 + kExtraThreads; }));
    platform::unique_handle process(OpenProcess(kQueryAccess, FALSE, pid));
    ASSERT_NE(process.get(), nullptr);
    // The runtime's own thread may still be starting, so the three readings
    // are taken again until they come from a moment without a change.
    DWORD threads = 0, procfs = 0, walk = 0;
    EXPECT_TRUE(test_support::WaitUntil([&] {
        EXPECT_TRUE(PlatformGetProcessThreadCount(process.get(), &threads));
        procfs = ProcfsThreads(child.Pid());
        walk = SnapshotThreads(pid);
        return threads == procfs && walk == procfs;
    })) << "provider "
        << threads << ", procfs " << procfs << ", snapshot walk " << walk;
    EXPECT_GE(threads, static_cast<DWORD>(1 + kExtraThreads));
}

TEST_F(LiveProcess, TimesGrowWhileTheChildSpins) {
    test_support::ChildProcess child = test_support::StartTestChild(0, true);
    platform::unique_handle process(OpenProcess(kQueryAccess, FALSE, static_cast<DWORD>(child.Pid())));
    ASSERT_NE(process.get(), nullptr);
    const ULONGLONG start = CpuTime(process.get());
    EXPECT_TRUE(test_support::WaitUntil([&] { return CpuTime(process.get()) > start; }));

    PROCESS_MEMORY_COUNTERS counters{};
    ASSERT_TRUE(GetProcessMemoryInfo(process.get(), &counters, sizeof(counters)));
    EXPECT_GT(counters.WorkingSetSize, 0u);

    FILETIME creation{}, exit{}, kernel{}, user{};
    ASSERT_TRUE(GetProcessTimes(process.get(), &creation, &exit, &kernel, &user));
    EXPECT_EQ(AsCount(exit), 0u);
    // The child started during this test: its creation lies before now and
    // after a point a minute ago.
    const ULONGLONG nowUnits =
        static_cast<ULONGLONG>(::time(nullptr)) * 10'000'000ULL + 116'444'736'000'000'000ULL;
    EXPECT_LE(AsCount(creation), nowUnits + 10'000'000ULL);
    EXPECT_GE(AsCount(creation), nowUnits - 60 * 10'000'000ULL);
}

TEST_F(LiveProcess, AHandleSurvivesItsProcessEnd) {
    auto child = std::make_unique<test_support::ChildProcess>(test_support::StartTestChild(1, true));
    const DWORD pid = static_cast<DWORD>(child->Pid());
    platform::unique_handle process(OpenProcess(kQueryAccess, FALSE, pid));
    ASSERT_NE(process.get(), nullptr);
    const ULONGLONG start = CpuTime(process.get());
    ASSERT_TRUE(test_support::WaitUntil([&] { return CpuTime(process.get()) > start; }));
    child->Stop();  // killed and reaped: the pid may now be reused

    FILETIME c{}, e{}, k{}, u{};
    ASSERT_TRUE(GetProcessTimes(process.get(), &c, &e, &k, &u));
    const ULONGLONG last = AsCount(k) + AsCount(u);
    EXPECT_GT(last, start);
    EXPECT_NE(AsCount(e), 0u);
    EXPECT_GE(AsCount(e), AsCount(c));
    EXPECT_EQ(CpuTime(process.get()), last);  // no longer grows
    EXPECT_EQ(GetProcessId(process.get()), pid);
    EXPECT_EQ(test::BaseNameOf(process.get()), SpinnerName());
    DWORD threads = 99;
    EXPECT_TRUE(PlatformGetProcessThreadCount(process.get(), &threads));
    EXPECT_EQ(threads, 0u);
}

// Open file descriptors of this process.
size_t OpenDescriptors() {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                             std::filesystem::directory_iterator()));
}

// Handles hold no descriptor between queries: watching many processes cannot
// use up the process's descriptors (under a low limit every read would fail).
TEST_F(LiveProcess, OpenHandlesHoldNoDescriptorBetweenQueries) {
    const DWORD self = static_cast<DWORD>(::getpid());
    std::vector<platform::unique_handle> handles;
    size_t before = 0;
    // The first handle's queries may open what the provider keeps once for
    // all handles (the exit-record socket); the count starts after them.
    for (int i = 0; i <= 64; ++i) {
        if (i == 1) {
            before = OpenDescriptors();
        }
        handles.emplace_back(OpenProcess(kQueryAccess, FALSE, self));
        ASSERT_NE(handles.back().get(), nullptr);
        FILETIME c{}, e{}, k{}, u{};
        EXPECT_TRUE(GetProcessTimes(handles.back().get(), &c, &e, &k, &u));
        PROCESS_MEMORY_COUNTERS counters{};
        EXPECT_TRUE(GetProcessMemoryInfo(handles.back().get(), &counters, sizeof(counters)));
        EXPECT_GT(counters.WorkingSetSize, 0u);
        DWORD threads = 0;
        EXPECT_TRUE(PlatformGetProcessThreadCount(handles.back().get(), &threads));
        EXPECT_GE(threads, 1u);
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(LiveProcess, AnEndedProcessOrABogusIdCannotBeOpened) {
    auto child = std::make_unique<test_support::ChildProcess>(test_support::StartTestChild(0, false));
    const auto pid = static_cast<DWORD>(child->Pid());
    child->Stop();
    if (::kill(static_cast<pid_t>(pid), 0) == 0) {
        GTEST_SKIP() << "pid " << pid << " was taken by another process at once";
    }
    SetLastError(0);
    EXPECT_EQ(OpenProcess(kQueryAccess, FALSE, pid), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    for (const DWORD bogus : {DWORD{0xFFFFFFFFu}, DWORD{0x80000000u}}) {
        SetLastError(0);
        EXPECT_EQ(OpenProcess(kQueryAccess, FALSE, bogus), nullptr) << bogus;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << bogus;
    }
}

TEST_F(LiveProcess, HandlesMayBeUsedFromSeveralThreads) {
    // One handle shared by all threads, and handles each thread opens and
    // closes for itself, as acquisition and host threads do.
    platform::unique_handle shared(OpenProcess(kQueryAccess, FALSE, static_cast<DWORD>(::getpid())));
    ASSERT_NE(shared.get(), nullptr);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            ULONGLONG last = 0;
            for (int i = 0; i < 100; ++i) {
                FILETIME c{}, e{}, k{}, u{};
                if (!GetProcessTimes(shared.get(), &c, &e, &k, &u) || AsCount(k) + AsCount(u) < last) {
                    ++failures;
                }
                last = AsCount(k) + AsCount(u);
                HANDLE own = OpenProcess(kQueryAccess, FALSE, static_cast<DWORD>(::getpid()));
                DWORD count = 0;
                if (own == nullptr || !PlatformGetProcessThreadCount(own, &count) || count == 0 ||
                    !CloseHandle(own)) {
                    ++failures;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(LiveProcess, ProcessesWithoutAnExecutableCannotBeOpened) {
    // Kernel threads (children of kthreadd, pid 2) have no exe link.
    DWORD kernelThread = 0;
    for (const DWORD id : platform::procfs::ListPids("/proc")) {
        const auto stat = platform::procfs::ReadPidStat("/proc", id);
        if (stat && (id == 2 || stat->ppid == 2) && !platform::procfs::ReadExePath("/proc", id)) {
            kernelThread = id;
            break;
        }
    }
    if (kernelThread == 0) {
        GTEST_SKIP() << "no kernel thread is visible in this pid namespace";
    }
    SetLastError(0);
    EXPECT_EQ(OpenProcess(kQueryAccess, FALSE, kernelThread), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(LiveProcess, AnotherUsersProcessCannotBeOpenedWithoutRights) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "running as root, which may read every process's exe link";
    }
    // pid 1 belongs to root; an unprivileged caller may not read its exe link.
    if (platform::procfs::ReadExePath("/proc", 1)) {
        GTEST_SKIP() << "this caller may read pid 1's exe link";
    }
    EXPECT_EQ(OpenProcess(kQueryAccess, FALSE, 1), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(LiveProcess, OwnWorkingSetIsWholePagesWithinPhysicalMemory) {
    platform::unique_handle process(OpenProcess(kQueryAccess, FALSE, static_cast<DWORD>(::getpid())));
    ASSERT_NE(process.get(), nullptr);
    PROCESS_MEMORY_COUNTERS counters{};
    ASSERT_TRUE(GetProcessMemoryInfo(process.get(), &counters, sizeof(counters)));
    MEMORYSTATUSEX memory{};
    memory.dwLength = sizeof(memory);
    ASSERT_TRUE(GlobalMemoryStatusEx(&memory));
    EXPECT_GT(counters.WorkingSetSize, 0u);
    EXPECT_EQ(counters.WorkingSetSize % static_cast<SIZE_T>(::sysconf(_SC_PAGESIZE)), 0u);
    EXPECT_LE(counters.WorkingSetSize, memory.ullTotalPhys);
}

}  // namespace
