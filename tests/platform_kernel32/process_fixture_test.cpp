// Process functions on procfs fixture trees: odd names, unreadable and
// vanishing processes, pid reuse, closed handles and small buffers.
#include "process_queries.h"
#include "procfs/procfs.h"

#include <test_support/procfs_fixture.h>

#include <platform/handle_diagnostics.h>
#include <platform/unique_handle.h>
#include <platform/process_threads.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include <unistd.h>

using ::testing::HasSubstr;

namespace {

using test::AsCount;

// On Windows reading another process's modules and names takes both rights, so each test opens
// with the pair and one handle serves all its queries.
constexpr DWORD kQueryAccess = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ;

// Converts the clock ticks of a stat record to the 100-nanosecond units of a FILETIME. The
// multiplication comes first so that parts of a second survive the integer division: at 100 ticks
// a second, 250 ticks give 25,000,000 units, or 2.5 seconds.
ULONGLONG TicksAsUnits(ULONGLONG ticks) {
    return ticks * 10'000'000ULL / static_cast<ULONGLONG>(::sysconf(_SC_CLK_TCK));
}

struct Times {
    ULONGLONG creation, exit, kernel, user;
};

// A failed call is recorded as a test failure but does not stop the test. The FILETIMEs start at
// zero, so the caller then gets whatever the call left in them.
Times ReadTimes(HANDLE process) {
    FILETIME c{}, e{}, k{}, u{};
    EXPECT_TRUE(GetProcessTimes(process, &c, &e, &k, &u));
    return {AsCount(c), AsCount(e), AsCount(k), AsCount(u)};
}

// The root override is a member, so it is already in place when SetUp takes the handle count.
// TearDown runs after the test body has returned and its local owners have closed their handles,
// so the count must be back at its old value by then.
class HostileFixture : public ::testing::Test {
protected:
    void SetUp() override { liveHandles = PlatformLiveHandleCount(); }
    void TearDown() override {
        EXPECT_EQ(PlatformLiveHandleCount(), liveHandles) << "a handle was left open";
    }

    test_support::ScopedProcfsRoot root{test_support::CommittedFixture("hostile")};
    DWORD liveHandles = 0;
};

TEST_F(HostileFixture, EnumProcessesListsTheNumericEntries) {
    const std::vector<DWORD> ids = test::AllProcessIds();
    // The set shows which ids are present, and the vector comparison after it covers order and
    // repeats. Pid 300 is listed despite its malformed stat record and pid 2 although it cannot be
    // opened: listing needs neither the record nor the exe link.
    EXPECT_EQ(std::set<DWORD>(ids.begin(), ids.end()), (std::set<DWORD>{1, 2, 77, 300, 1020, 1021}));
    EXPECT_EQ(ids, platform::procfs::ListPids());  // in listing order
}

TEST_F(HostileFixture, EnumProcessesFillsWhatFitsAndSaysSo) {
    DWORD ids[8];
    // The fill value marks the slots that the call must leave alone.
    std::fill(std::begin(ids), std::end(ids), 0xDEADBEEFu);
    DWORD bytes = 0;
    // The size is 14 bytes with a 4-byte DWORD: room for three whole ids and two bytes over. The
    // call must report 12 bytes and leave the fourth slot as it was, not write part of an id.
    ASSERT_TRUE(EnumProcesses(ids, 3 * sizeof(DWORD) + 2, &bytes));
    EXPECT_EQ(bytes, 3 * sizeof(DWORD));  // a full buffer: the caller grows it
    EXPECT_EQ(ids[3], 0xDEADBEEFu);
    // A size of zero is no error; it succeeds with nothing written and zero bytes reported.
    ASSERT_TRUE(EnumProcesses(ids, 0, &bytes));
    EXPECT_EQ(bytes, 0u);
    EXPECT_FALSE(EnumProcesses(ids, sizeof(ids), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NOACCESS);
    EXPECT_FALSE(EnumProcesses(nullptr, sizeof(ids), &bytes));
    EXPECT_EQ(GetLastError(), ERROR_NOACCESS);
}

TEST_F(HostileFixture, NamesAreTheExecutablesFileNames) {
    // Pids 2 and 300 are absent here: the first cannot be opened, and the name of the second is
    // checked with its malformed stat record further down.
    const std::map<DWORD, std::string> expected = {
        {1, "systemd"},
        {1020, "a) b (x"},  // the exe link's file name, not the stat name
        {1021, "two lines"},
        {77, "gone"},  // " (deleted)" removed
    };
    for (const auto& [pid, name] : expected) {
        platform::unique_handle process(OpenProcess(kQueryAccess, FALSE, pid));
        ASSERT_NE(process.get(), nullptr) << pid;
        EXPECT_EQ(GetProcessId(process.get()), pid);
        EXPECT_EQ(test::BaseNameOf(process.get()), name) << pid;
    }
}

TEST_F(HostileFixture, TheImagePathIsTheExeLinksTarget) {
    platform::unique_handle process(OpenProcess(kQueryAccess, FALSE, 1020));
    ASSERT_NE(process.get(), nullptr);
    WCHAR path[MAX_PATH] = {};
    // On input the size is the buffer's capacity in characters, and on success it becomes the
    // length of the path without its terminator, here 20.
    DWORD size = MAX_PATH;
    ASSERT_TRUE(QueryFullProcessImageNameW(process.get(), 0, path, &size));
    EXPECT_EQ(platform::Utf8FromWide(path), "/opt/odd dir/a) b (x");
    EXPECT_EQ(size, 20u);
    // Too small a buffer takes nothing, a null size or unknown flags are refused.
    DWORD small = 20;
    // Twenty characters would hold the path but not its terminator, which needs a twenty-first.
    EXPECT_FALSE(QueryFullProcessImageNameW(process.get(), 0, path, &small));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_FALSE(QueryFullProcessImageNameW(process.get(), 0, path, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The size still holds 20 from the successful call, which is too small for the path. That the
    // error is about the flags, and in the next call about the handle, shows that both are judged
    // before the buffer.
    EXPECT_FALSE(QueryFullProcessImageNameW(process.get(), 2, path, &size));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(QueryFullProcessImageNameW(reinterpret_cast<HANDLE>(0x777), 0, path, &size));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(HostileFixture, OpenFailsLikeWindows) {
    struct Case {
        DWORD pid;
        DWORD error;
        const char* why;
    };
    // The error tells a process that exists but cannot be reached from one that does not exist.
    // Pid 0 counts as a bad parameter, like an unknown pid.
    const Case cases[] = {
        {0, ERROR_INVALID_PARAMETER, "pid 0"},
        {2, ERROR_ACCESS_DENIED, "kernel thread without an exe link"},
        {4242, ERROR_INVALID_PARAMETER, "no such process"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Cleared for each case, so that an error left by the case before cannot pass for this
        // one's.
        SetLastError(0);
        EXPECT_EQ(OpenProcess(kQueryAccess, FALSE, c.pid), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
}

TEST_F(HostileFixture, AMalformedStatRecordFailsTheQueriesThatNeedIt) {
    // Opening reads only the exe link; the stat record with missing fields
    // shows at the first query, which names the file.
    platform::unique_handle process(OpenProcess(kQueryAccess, FALSE, 300));
    ASSERT_NE(process.get(), nullptr);
    // The name comes from the exe link, so the malformed record does not affect it.
    EXPECT_EQ(test::BaseNameOf(process.get()), "short");
    FILETIME t{};
    SetLastError(0);
    EXPECT_FALSE(GetProcessTimes(process.get(), &t, &t, &t, &t));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
    EXPECT_THAT(platform::procfs::LastProblem(), HasSubstr("/300/stat: line 1: malformed stat record"))
        << platform::procfs::LastProblem();
    PROCESS_MEMORY_COUNTERS counters{};
    EXPECT_FALSE(GetProcessMemoryInfo(process.get(), &counters, sizeof(counters)));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
    // As the snapshot walk, which leaves the record out: no threads counted.
    DWORD threads = 99;
    // Unlike the times and the memory, the thread count does not fail on a malformed record. It
    // succeeds with zero, and the starting value of 99 proves that the call wrote it.
    EXPECT_TRUE(PlatformGetProcessThreadCount(process.get(), &threads));
    EXPECT_EQ(threads, 0u);
}

TEST_F(HostileFixture, TimesAndMemoryComeFromStatAndStatm) {
    platform::unique_handle process(OpenProcess(kQueryAccess, FALSE, 1020));
    ASSERT_NE(process.get(), nullptr);
    const Times times = ReadTimes(process.get());
    // At 100 ticks a second the 250 user ticks are 2.5 seconds and the 125 kernel ticks 1.25
    // seconds. An exit time of zero means the process is still running.
    EXPECT_EQ(times.user, TicksAsUnits(250));
    EXPECT_EQ(times.kernel, TicksAsUnits(125));
    EXPECT_EQ(times.exit, 0u);
    EXPECT_GT(times.creation, 0u);

    PROCESS_MEMORY_COUNTERS counters{};
    ASSERT_TRUE(GetProcessMemoryInfo(process.get(), &counters, sizeof(counters)));
    EXPECT_EQ(counters.cb, sizeof(counters));
    // statm counts in pages, not bytes: with 4,096-byte pages, 2,560 pages are 10,485,760 bytes.
    EXPECT_EQ(counters.WorkingSetSize, 2560u * static_cast<SIZE_T>(::sysconf(_SC_PAGESIZE)));

    DWORD threads = 0;
    ASSERT_TRUE(PlatformGetProcessThreadCount(process.get(), &threads));
    EXPECT_EQ(threads, 3u);
}

// Holds the combined reading to the same answers as the separate calls, for three handles and the
// four combinations of parts. A change to how one of them treats a malformed record or a closed
// handle has to be made in the other as well.
TEST_F(HostileFixture, OneReadingGivesWhatTheTimesTheThreadCountAndTheMemoryGive) {
    // A process, one with a malformed stat record, and a closed handle.
    platform::unique_handle ordinary(OpenProcess(kQueryAccess, FALSE, 1020));
    platform::unique_handle malformed(OpenProcess(kQueryAccess, FALSE, 300));
    // Kept as a raw handle because it is closed at once and its old value is what the loop needs;
    // an owner would close it a second time.
    HANDLE closed = OpenProcess(kQueryAccess, FALSE, 1);
    ASSERT_TRUE(CloseHandle(closed));
    for (HANDLE process : {ordinary.get(), malformed.get(), closed}) {
        SCOPED_TRACE(reinterpret_cast<uintptr_t>(process));
        for (const DWORD parts : {DWORD{0}, DWORD{PLATFORM_READ_MEMORY}, DWORD{PLATFORM_READ_THREADS},
                                  DWORD{PLATFORM_READ_MEMORY | PLATFORM_READ_THREADS}}) {
            const bool withMemory = (parts & PLATFORM_READ_MEMORY) != 0;
            const bool withThreads = (parts & PLATFORM_READ_THREADS) != 0;
            SCOPED_TRACE(parts);
            PLATFORM_PROCESS_COUNTERS counters{};
            // A new object for each reading, so that Taken() speaks of this reading alone.
            platform::TickThreadCounts tick;
            PlatformReadProcessCounters(process, parts, &tick, &counters);
            FILETIME creation{}, exit{}, kernel{}, user{};
            const BOOL timesRead = GetProcessTimes(process, &creation, &exit, &kernel, &user);
            // The times are read whichever parts are asked for, even none. Their success is
            // compared first, since the values mean something only when both calls succeeded.
            EXPECT_EQ(counters.timesRead, timesRead);
            if (timesRead) {
                EXPECT_EQ(AsCount(counters.kernelTime), AsCount(kernel));
                EXPECT_EQ(AsCount(counters.userTime), AsCount(user));
            }
            // The count comes with the stat read: no snapshot is taken for it.
            EXPECT_FALSE(tick.Taken());
            DWORD threads = 99;
            const BOOL threadsRead = PlatformGetProcessThreadCount(process, &threads);
            // For the malformed and the closed handle the separate count succeeds with zero, so
            // threadsRead is true there although timesRead is false. When threads are not asked
            // for, the flag is false and the count stays zero.
            EXPECT_EQ(counters.threadsRead, withThreads && threadsRead);
            EXPECT_EQ(counters.threadCount, withThreads ? threads : 0u);
            PROCESS_MEMORY_COUNTERS memory{};
            SetLastError(0);
            const BOOL memoryRead = GetProcessMemoryInfo(process, &memory, sizeof(memory));
            EXPECT_EQ(counters.memoryRead, withMemory && memoryRead) << "with memory: " << withMemory;
            if (withMemory) {
                EXPECT_EQ(counters.workingSetSize, memoryRead ? memory.WorkingSetSize : 0);
                // GetLastError must still be the one set by GetProcessMemoryInfo, so no other
                // platform call may come between that call and this line.
                EXPECT_EQ(counters.memoryError, memoryRead ? 0u : GetLastError());
            }
        }
    }
}

TEST_F(HostileFixture, SmallBuffersAndNullPointersFail) {
    platform::unique_handle process(OpenProcess(kQueryAccess, FALSE, 1020));
    ASSERT_NE(process.get(), nullptr);

    PROCESS_MEMORY_COUNTERS counters{};
    // One byte less than the structure is refused outright; the call does not fill a part of it.
    EXPECT_FALSE(GetProcessMemoryInfo(process.get(), &counters, sizeof(counters) - 1));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_FALSE(GetProcessMemoryInfo(process.get(), nullptr, sizeof(counters)));
    EXPECT_EQ(GetLastError(), ERROR_NOACCESS);

    FILETIME t{};
    // One null among the four time pointers is enough to fail the call.
    EXPECT_FALSE(GetProcessTimes(process.get(), &t, &t, &t, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NOACCESS);

    // The needed size is reported even when nothing fits.
    HMODULE module = nullptr;
    DWORD needed = 0;
    // A size of zero with a valid pointer succeeds: needed asks for room for one module handle,
    // while module stays null because nothing was written to it. Leaving out the needed pointer,
    // by contrast, is an error.
    EXPECT_TRUE(EnumProcessModulesEx(process.get(), &module, 0, &needed, LIST_MODULES_ALL));
    EXPECT_EQ(needed, sizeof(HMODULE));
    EXPECT_EQ(module, nullptr);
    EXPECT_FALSE(EnumProcessModulesEx(process.get(), &module, sizeof(module), nullptr, LIST_MODULES_ALL));
    EXPECT_EQ(GetLastError(), ERROR_NOACCESS);

    // A short name buffer gets a terminated prefix of the name: "a) b (x".
    WCHAR name[4] = {u'#', u'#', u'#', u'#'};
    // Cleared because the next call returns a length other than zero even when it cuts the name,
    // so the last error is what tells a cut name from a whole one.
    SetLastError(0);
    // Four characters hold three of the name and the terminator, and the return value counts the
    // three. The buffer starts filled with marks, so a missing terminator would not go unnoticed.
    EXPECT_EQ(GetModuleBaseNameW(process.get(), nullptr, name, 4), 3u);
    EXPECT_EQ(platform::Utf8FromWide(name), "a) ");
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(GetModuleBaseNameW(process.get(), nullptr, name, 0), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The process handle is good here, so the error is about the module handle. Null, as used
    // above, stands for the main program.
    EXPECT_EQ(GetModuleBaseNameW(process.get(), reinterpret_cast<HMODULE>(0x777), name, 4), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    EXPECT_FALSE(PlatformGetProcessThreadCount(process.get(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(HostileFixture, InvalidAndClosedHandlesFailEverywhere) {
    HANDLE closed = OpenProcess(kQueryAccess, FALSE, 1);
    ASSERT_NE(closed, nullptr);
    ASSERT_TRUE(CloseHandle(closed));
    // Null, the invalid-handle value, a handle that was real until it was closed, and a number
    // that was not handed out must all be turned away alike.
    const HANDLE bogus[] = {nullptr, INVALID_HANDLE_VALUE, closed, reinterpret_cast<HANDLE>(0x4321)};
    for (HANDLE handle : bogus) {
        SCOPED_TRACE(reinterpret_cast<uintptr_t>(handle));
        FILETIME t{};
        SetLastError(0);
        EXPECT_FALSE(GetProcessTimes(handle, &t, &t, &t, &t));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        PROCESS_MEMORY_COUNTERS counters{};
        EXPECT_FALSE(GetProcessMemoryInfo(handle, &counters, sizeof(counters)));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        HMODULE module = nullptr;
        DWORD needed = 0;
        EXPECT_FALSE(EnumProcessModulesEx(handle, &module, sizeof(module), &needed, LIST_MODULES_ALL));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        WCHAR name[MAX_PATH];
        EXPECT_EQ(GetModuleBaseNameW(handle, nullptr, name, MAX_PATH), 0u);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_EQ(GetProcessId(handle), 0u);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        PROCESSENTRY32W entry{};
        // The size is right, so the call below can fail for its handle and not for the length of
        // the entry.
        entry.dwSize = sizeof(entry);
        EXPECT_FALSE(Process32FirstW(handle, &entry));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        DWORD threads = 99;
        // The exception in this list: a handle that names no process counts as having no threads,
        // and the call succeeds. Callers cannot use its result to test a handle.
        EXPECT_TRUE(PlatformGetProcessThreadCount(handle, &threads));  // names no process
        EXPECT_EQ(threads, 0u);
        EXPECT_FALSE(CloseHandle(handle));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
}

TEST_F(HostileFixture, HandlesOpenedAndClosedOnManyThreadsAtOnceStayExact) {
    // Each thread opens, queries and closes handles of its own while the others
    // do the same; a handle it has closed must fail as closed, never name
    // another thread's object.
    constexpr int kThreads = 8;
    constexpr int kRounds = 300;
    // Shared by all the threads, hence atomic. They count faults instead of asserting, and the one
    // check follows after the joins.
    std::atomic<int> faults{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            std::vector<HANDLE> closed;
            for (int round = 0; round < kRounds; ++round) {
                HANDLE process = OpenProcess(kQueryAccess, FALSE, 1);
                // The tests run left to right, so a handle is closed only if it was opened and
                // gave pid 1. A round with a fault is not added to closed, because the second loop
                // expects handles that were really closed.
                if (process == nullptr || GetProcessId(process) != 1 || !CloseHandle(process)) {
                    ++faults;
                    continue;
                }
                closed.push_back(process);
            }
            // Other threads may still be opening handles while this runs. If a closed value had
            // been handed out again, GetProcessId would answer 1 instead of 0, or CloseHandle
            // would close the other thread's handle and return true. The last error is read right
            // after the call that set it, and it belongs to this thread.
            for (HANDLE handle : closed) {
                if (GetProcessId(handle) != 0 || GetLastError() != ERROR_INVALID_HANDLE ||
                    CloseHandle(handle)) {
                    ++faults;
                }
            }
        });
    }
    // The threads hold references to faults, so they must have ended before it is read and before
    // it goes out of scope.
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(faults.load(), 0);
}

TEST_F(HostileFixture, SnapshotListsEveryProcessWithParentThreadsAndName) {
    platform::unique_hfile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    ASSERT_NE(snapshot.get(), INVALID_HANDLE_VALUE);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    struct Seen {
        DWORD parent, threads;
        std::string name;
        // Lets the two maps be compared whole, so a missing process, one too many or a wrong field
        // each fail the one check below.
        bool operator==(const Seen&) const = default;
    };
    std::map<DWORD, Seen> seen;
    ASSERT_TRUE(Process32FirstW(snapshot.get(), &entry));
    const DWORD firstPid = entry.th32ProcessID;
    // The first entry is already loaded when the loop starts, so the body stores it before
    // Process32NextW overwrites the same structure. After the last entry the call returns false
    // with ERROR_NO_MORE_FILES, which tells the end of the list from a real failure.
    for (BOOL more = TRUE; more; more = Process32NextW(snapshot.get(), &entry)) {
        seen[entry.th32ProcessID] = {entry.th32ParentProcessID, entry.cntThreads,
                                     platform::Utf8FromWide(entry.szExeFile)};
    }
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    const std::map<DWORD, Seen> expected = {
        {1, {0, 1, "systemd"}}, {2, {0, 1, "kthreadd"}},  // no exe: the stat name
        {77, {1, 1, "gone"}},   {1020, {1, 3, "a) b (x"}}, {1021, {1, 2, "two lines"}},
        // 300 has a malformed stat record and is left out.
    };
    EXPECT_EQ(seen, expected);

    // Process32FirstW starts again from the top.
    ASSERT_TRUE(Process32FirstW(snapshot.get(), &entry));
    // Walking to the end does not use the snapshot up; the same handle can be walked again in the
    // same order.
    EXPECT_EQ(entry.th32ProcessID, firstPid);
}

TEST_F(HostileFixture, SnapshotEntriesNeedTheirSize) {
    platform::unique_hfile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    ASSERT_NE(snapshot.get(), INVALID_HANDLE_VALUE);
    PROCESSENTRY32W entry{};
    // The caller states the structure's size in dwSize before the call, and one byte less than the
    // full size is refused.
    entry.dwSize = sizeof(entry) - 1;
    EXPECT_FALSE(Process32FirstW(snapshot.get(), &entry));
    EXPECT_EQ(GetLastError(), ERROR_BAD_LENGTH);
    EXPECT_FALSE(Process32NextW(snapshot.get(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NOACCESS);
    // A snapshot without processes has no first entry.
    platform::unique_hfile empty(CreateToolhelp32Snapshot(0, 0));
    ASSERT_NE(empty.get(), INVALID_HANDLE_VALUE);
    // Set right again, so that the failure below means an empty snapshot and not a wrong length.
    entry.dwSize = sizeof(entry);
    EXPECT_FALSE(Process32FirstW(empty.get(), &entry));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
}

TEST(ProcfsRoot, AMissingRootFailsTheTableCalls) {
    test_support::ScopedProcfsRoot root("/no/such/procfs/root");
    DWORD ids[4];
    DWORD bytes = 0;
    EXPECT_FALSE(EnumProcesses(ids, sizeof(ids), &bytes));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    // This call reports failure as INVALID_HANDLE_VALUE and OpenProcess as null, so the two need
    // different checks. A missing root is also an error and not a system without processes.
    EXPECT_EQ(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(OpenProcess(kQueryAccess, FALSE, 1), nullptr);
}

TEST(ProcfsRoot, IsReadAtEachCall) {
    EXPECT_EQ(platform::procfs::Root(), "/proc");
    {
        test_support::ScopedProcfsRoot root(test_support::CommittedFixture("hostile"));
        EXPECT_EQ(platform::procfs::Root(), test_support::CommittedFixture("hostile"));
        // The inner override hides the fixture's path while it lives. At the closing brace the two
        // are undone in reverse order, which must bring back the default and not the fixture.
        test_support::ScopedProcfsRoot empty("");
        EXPECT_EQ(platform::procfs::Root(), "/proc");  // empty means unset
    }
    EXPECT_EQ(platform::procfs::Root(), "/proc");
}

// Trees built at run time for processes that change under a handle.
class ChangingTree : public ::testing::Test {
protected:
    // Declared before root because root is initialised from its path. Members are destroyed in
    // reverse, so the override ends before the tree does.
    test_support::FixtureProcfs tree;
    test_support::ScopedProcfsRoot root{tree.Root()};
};

TEST_F(ChangingTree, AProcessThatVanishesBeforeOpeningCannotBeOpened) {
    tree.AddProcess({.pid = 500, .exe = "/usr/bin/brief"});
    DWORD ids[4];
    DWORD bytes = 0;
    ASSERT_TRUE(EnumProcesses(ids, sizeof(ids), &bytes));
    ASSERT_EQ(bytes, sizeof(DWORD));
    tree.RemoveProcess(500);
    SetLastError(0);
    // The pid comes from a listing that was true a moment ago. A caller that lists and then opens
    // must expect this failure, which looks the same as for a pid that never existed.
    EXPECT_EQ(OpenProcess(kQueryAccess, FALSE, ids[0]), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(ChangingTree, AnEndedProcessKeepsItsLastTimes) {
    test_support::FakeProcess p{.pid = 600, .utime = 100, .stime = 40, .threads = 5, .startTime = 7000};
    tree.AddProcess(p);
    platform::unique_handle process(OpenProcess(kQueryAccess, FALSE, 600));
    ASSERT_NE(process.get(), nullptr);
    p.utime = 150;
    // Adding the same pid again replaces its record, as if the process had gone on running: user
    // time goes from 100 to 150 ticks, and the next read through the open handle must see it.
    tree.AddProcess(p);
    const Times running = ReadTimes(process.get());
    EXPECT_EQ(running.user, TicksAsUnits(150));
    EXPECT_EQ(running.exit, 0u);

    tree.RemoveProcess(600);
    // No record is left to read, so user, kernel and creation times must come from what the handle
    // kept of the read before. The exit time is only held to be no earlier than the creation time.
    const Times ended = ReadTimes(process.get());
    EXPECT_EQ(ended.user, running.user);
    EXPECT_EQ(ended.kernel, running.kernel);
    EXPECT_EQ(ended.creation, running.creation);
    EXPECT_GE(ended.exit, ended.creation);
    DWORD threads = 99;
    EXPECT_TRUE(PlatformGetProcessThreadCount(process.get(), &threads));
    EXPECT_EQ(threads, 0u);
    PROCESS_MEMORY_COUNTERS counters{};
    // A starting value other than zero proves that the call writes the zero itself.
    counters.WorkingSetSize = 1;
    EXPECT_TRUE(GetProcessMemoryInfo(process.get(), &counters, sizeof(counters)));
    EXPECT_EQ(counters.WorkingSetSize, 0u);  // an ended process has no working set
    // The name outlives the process: it can still be asked for after the folder is gone.
    EXPECT_EQ(test::BaseNameOf(process.get()), "fixture-app");
}

TEST_F(ChangingTree, AReusedPidIsNotTakenForTheOldProcess) {
    tree.AddProcess({.pid = 700,
                     .utime = 300,
                     .stime = 30,
                     .threads = 2,
                     .startTime = 8000,
                     .exe = "/usr/bin/old",
                     .residentPages = 10});
    platform::unique_handle process(OpenProcess(kQueryAccess, FALSE, 700));
    ASSERT_NE(process.get(), nullptr);
    // This read, made while the first process is alive, gives the values that the handle must go
    // on reporting.
    const Times before = ReadTimes(process.get());

    // The same pid, now a younger process with fewer ticks and other threads.
    tree.AddProcess({.pid = 700,
                     .utime = 1,
                     .stime = 1,
                     .threads = 9,
                     .startTime = 9000,
                     .exe = "/usr/bin/new",
                     .residentPages = 99});
    const Times after = ReadTimes(process.get());
    // The handle keeps the 300 and 30 ticks of the old process and does not take the new one's 1
    // and 1. The differing start times, 8000 and 9000, tell the two apart although the pid is the
    // same.
    EXPECT_EQ(after.user, before.user);
    EXPECT_EQ(after.kernel, before.kernel);
    EXPECT_NE(after.exit, 0u);
    DWORD threads = 99;
    EXPECT_TRUE(PlatformGetProcessThreadCount(process.get(), &threads));
    EXPECT_EQ(threads, 0u);
    PROCESS_MEMORY_COUNTERS counters{};
    EXPECT_TRUE(GetProcessMemoryInfo(process.get(), &counters, sizeof(counters)));
    EXPECT_EQ(counters.WorkingSetSize, 0u);
    EXPECT_EQ(test::BaseNameOf(process.get()), "old");

    // Even if the old start time comes back, the handle stays with the ended process.
    tree.AddProcess({.pid = 700, .utime = 900, .startTime = 8000});
    EXPECT_EQ(ReadTimes(process.get()).user, before.user);

    // A new handle opens the new process.
    tree.AddProcess(
        {.pid = 700, .utime = 1, .stime = 1, .threads = 9, .startTime = 9000, .exe = "/usr/bin/new"});
    platform::unique_handle fresh(OpenProcess(kQueryAccess, FALSE, 700));
    ASSERT_NE(fresh.get(), nullptr);
    EXPECT_EQ(test::BaseNameOf(fresh.get()), "new");
    EXPECT_TRUE(PlatformGetProcessThreadCount(fresh.get(), &threads));
    EXPECT_EQ(threads, 9u);
}

TEST_F(ChangingTree, APidTakenOverBeforeTheFirstQueryIsNotTheOpenedProcess) {
    tree.AddProcess({.pid = 750, .utime = 40, .startTime = 100, .exe = "/usr/bin/first"});
    platform::unique_handle process(OpenProcess(kQueryAccess, FALSE, 750));
    ASSERT_NE(process.get(), nullptr);
    // Before any query the process ends and a new one, started after the
    // open, takes its pid.
    const ULONGLONG later = static_cast<ULONGLONG>(::sysconf(_SC_CLK_TCK)) * 100'000'000ULL;
    // The new start time lies 100,000,000 seconds after boot, more than three years, which puts it
    // after the moment of opening. No query has yet told the handle when its own process started,
    // so the time of the open is what gives the newcomer away.
    tree.AddProcess({.pid = 750,
                     .utime = 7,
                     .threads = 4,
                     .startTime = later,
                     .exe = "/usr/bin/second",
                     .residentPages = 50});
    const Times times = ReadTimes(process.get());
    // Neither the newcomer's 7 ticks nor the first process's 40 appear, since the latter were not
    // read before it ended. The handle is reported as ended with no time used.
    EXPECT_EQ(times.user, 0u);
    EXPECT_NE(times.exit, 0u);
    DWORD threads = 99;
    EXPECT_TRUE(PlatformGetProcessThreadCount(process.get(), &threads));
    EXPECT_EQ(threads, 0u);
}

TEST_F(ChangingTree, MemoryOfAReusedPidIsNotTheOldProcesss) {
    tree.AddProcess({.pid = 760, .startTime = 100, .residentPages = 10});
    platform::unique_handle process(OpenProcess(kQueryAccess, FALSE, 760));
    ASSERT_NE(process.get(), nullptr);
    PROCESS_MEMORY_COUNTERS counters{};
    ASSERT_TRUE(GetProcessMemoryInfo(process.get(), &counters, sizeof(counters)));
    EXPECT_EQ(counters.WorkingSetSize, 10u * static_cast<SIZE_T>(::sysconf(_SC_PAGESIZE)));
    tree.AddProcess({.pid = 760, .startTime = 200, .residentPages = 99});
    // Here no times are read in between, so the memory query has to notice the new start time by
    // itself. It then succeeds with zero, not with the new process's 99 pages.
    ASSERT_TRUE(GetProcessMemoryInfo(process.get(), &counters, sizeof(counters)));
    EXPECT_EQ(counters.WorkingSetSize, 0u);
}

TEST_F(ChangingTree, TimesPerHandleNeverDecrease) {
    test_support::FakeProcess p{.pid = 800, .utime = 500, .stime = 500, .startTime = 100};
    tree.AddProcess(p);
    platform::unique_handle process(OpenProcess(kQueryAccess, FALSE, 800));
    ASSERT_NE(process.get(), nullptr);
    const Times first = ReadTimes(process.get());
    p.utime = 400;  // a torn or bogus record
    p.stime = 600;
    tree.AddProcess(p);
    const Times second = ReadTimes(process.get());
    // Each counter is held at its highest value separately: user time stays at 500 ticks when the
    // record falls to 400, while kernel time follows from 500 to 600. Callers that subtract two
    // readings thus get no negative difference.
    EXPECT_EQ(second.user, first.user);
    EXPECT_EQ(second.kernel, TicksAsUnits(600));
}

TEST_F(ChangingTree, AZombieCannotBeOpenedAndEndsAnOpenHandle) {
    test_support::FakeProcess p{.pid = 900, .utime = 10, .startTime = 100};
    tree.AddProcess(p);
    platform::unique_handle process(OpenProcess(kQueryAccess, FALSE, 900));
    ASSERT_NE(process.get(), nullptr);
    // At exit the kernel drops the exe link; the stat record holds the final times.
    p.state = 'Z';
    p.utime = 25;
    p.exe.reset();
    tree.AddProcess(p);
    const Times final = ReadTimes(process.get());
    // Unlike a process whose folder has vanished, a zombie still has a record, so the handle takes
    // the final 25 ticks from it before it counts as ended.
    EXPECT_EQ(final.user, TicksAsUnits(25));
    EXPECT_NE(final.exit, 0u);
    EXPECT_EQ(OpenProcess(kQueryAccess, FALSE, 900), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // Ended processes are not in a snapshot.
    platform::unique_hfile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    // The zombie is the one process in this tree, so the snapshot has no first entry.
    EXPECT_FALSE(Process32FirstW(snapshot.get(), &entry));
}

// A handle stays with the program it opened: an exec into another program
// ends it with the times last read, while a thread that renames itself (a new
// stat name, the same exe) leaves it running.
TEST_F(ChangingTree, AnExecIntoAnotherProgramEndsTheHandle) {
    test_support::FakeProcess p{.pid = 920, .utime = 10, .threads = 2};
    tree.AddProcess(p);
    // The second process is opened but not read before its exec, so its handle has no earlier
    // times to fall back on.
    test_support::FakeProcess early{.pid = 921, .utime = 10};
    tree.AddProcess(early);
    platform::unique_handle process(OpenProcess(kQueryAccess, FALSE, 920));
    platform::unique_handle openedOnly(OpenProcess(kQueryAccess, FALSE, 921));
    ASSERT_NE(process.get(), nullptr);
    ASSERT_NE(openedOnly.get(), nullptr);
    EXPECT_EQ(ReadTimes(process.get()).user, TicksAsUnits(10));

    p.comm = "worker-thread";
    p.utime = 20;
    tree.AddProcess(p);
    Times times = ReadTimes(process.get());
    EXPECT_EQ(times.user, TicksAsUnits(20));
    EXPECT_EQ(times.exit, 0u) << "renamed, not exec'd";

    // Both records change program under the same pid, as exec does, so the exe link is what shows
    // that the opened program is gone.
    for (test_support::FakeProcess* exec : {&p, &early}) {
        exec->comm.reset();
        exec->exe = "/usr/bin/other-app";
        exec->utime = 40;
        exec->threads = 6;
        tree.AddProcess(*exec);
    }
    times = ReadTimes(process.get());
    // The last read before the exec gave 20 ticks, and the 40 now in the record belong to the new
    // program.
    EXPECT_EQ(times.user, TicksAsUnits(20)) << "the new program's time is not the old one's";
    EXPECT_NE(times.exit, 0u);
    DWORD threads = 99;
    ASSERT_TRUE(PlatformGetProcessThreadCount(process.get(), &threads));
    EXPECT_EQ(threads, 0u);
    // Exec'd before its first read: nothing of the new program is taken.
    times = ReadTimes(openedOnly.get());
    EXPECT_EQ(times.user, 0u);
    EXPECT_NE(times.exit, 0u);

    // A handle opened now is the new program's.
    platform::unique_handle again(OpenProcess(kQueryAccess, FALSE, 920));
    ASSERT_NE(again.get(), nullptr);
    EXPECT_EQ(test::BaseNameOf(again.get()), "other-app");
    times = ReadTimes(again.get());
    EXPECT_EQ(times.user, TicksAsUnits(40));
    EXPECT_EQ(times.exit, 0u);
}

// Between losing its exe link and becoming a zombie a process still runs
// (closing its files); it is ending, not out of reach. So is one reaped
// between the look at its folder and the read of its stat (here: a folder
// without stat). A kernel thread, which never has the link, stays out of reach.
TEST_F(ChangingTree, AProcessThatHasBegunToExitIsGoneNotOutOfReach) {
    // This process has lost its link and carries the exiting flag, which separates it from the
    // kernel thread 911 below, also without a link but without that flag.
    tree.AddProcess(
        {.pid = 910, .state = 'R', .flags = 0x400000 | platform::procfs::kExitingFlag, .exe = std::nullopt});
    tree.AddProcess({.pid = 911, .ppid = 2, .flags = 0x208040, .exe = std::nullopt});
    tree.AddProcess({.pid = 912, .exe = std::nullopt});
    std::filesystem::remove(tree.Root() + "/912/stat");
    // Both open as if the pid did not exist, so a caller can treat them as processes that ended,
    // whereas access denied would suggest one that is still there.
    for (const DWORD gone : {910, 912}) {
        SetLastError(0);
        EXPECT_EQ(OpenProcess(kQueryAccess, FALSE, gone), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << gone;
    }
    SetLastError(0);
    EXPECT_EQ(OpenProcess(kQueryAccess, FALSE, 911), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(ChangingTree, InvalidUtf8InANameBecomesReplacementCharacters) {
    tree.AddProcess({.pid = 950, .exe = std::string("/usr/bin/caf\xC3\xA9-\xFF\xFE")});
    platform::unique_handle process(OpenProcess(kQueryAccess, FALSE, 950));
    ASSERT_NE(process.get(), nullptr);
    WCHAR name[MAX_PATH] = {};
    // The two bytes C3 A9 are valid UTF-8 and become one character, while FF and FE are each
    // replaced on their own. That makes c, a, f, the accented e, the hyphen and two replacement
    // characters: 7 in all.
    ASSERT_EQ(GetModuleBaseNameW(process.get(), nullptr, name, MAX_PATH), 7u);
    EXPECT_EQ(platform::WideString(name), platform::WideString(u"caf\u00e9-\uFFFD\uFFFD"));
}

TEST_F(ChangingTree, TwoThousandProcessesAreAllListedOpenedAndNamed) {
    constexpr DWORD kCount = 2000;
    for (DWORD i = 0; i < kCount; ++i) {
        const DWORD pid = 10000 + i;
        // Thread counts run from 1 to 7 and names from worker-0 to worker-9 in turn, so a pid
        // matched with another's record would tend to show as a wrong name or total.
        tree.AddProcess({.pid = pid,
                         .threads = 1 + i % 7,
                         .startTime = 50 + i,
                         .exe = "/opt/app/worker-" + std::to_string(i % 10)});
    }
    const std::vector<DWORD> ids = test::AllProcessIds();
    ASSERT_EQ(ids.size(), kCount);  // more than the module's first 1,024-id buffer
    size_t named = 0, workers3 = 0;
    for (const DWORD id : ids) {
        // Closed at the end of each round, so the loop does not hold 2,000 handles at once.
        platform::unique_handle process(OpenProcess(kQueryAccess, FALSE, id));
        ASSERT_NE(process.get(), nullptr) << id;
        const std::string name = test::BaseNameOf(process.get());
        EXPECT_EQ(name, "worker-" + std::to_string((id - 10000) % 10));
        named += 1;
        workers3 += name == "worker-3";
    }
    EXPECT_EQ(named, kCount);
    EXPECT_EQ(workers3, kCount / 10);

    platform::unique_hfile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    DWORD entries = 0, threads = 0;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
        ++entries;
        threads += entry.cntThreads;
    }
    EXPECT_EQ(entries, kCount);
    // Worked out by the same rule that built the tree: 285 full rounds of 1 to 7 give 7,980, and
    // the last five processes add 15, for 7,995 threads.
    DWORD expectedThreads = 0;
    for (DWORD i = 0; i < kCount; ++i) {
        expectedThreads += 1 + i % 7;
    }
    EXPECT_EQ(threads, expectedThreads);
}

}  // namespace

namespace {

// Takes a new snapshot at each call and maps pid to name. It asserts nothing: if there is no first
// entry the map is simply empty, and the caller's comparison shows it.
std::map<DWORD, std::string> SnapshotNames() {
    std::map<DWORD, std::string> names;
    platform::unique_hfile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
        names[entry.th32ProcessID] = platform::Utf8FromWide(entry.szExeFile);
    }
    return names;
}

TEST(SnapshotNames, AProcessWithoutExeIsNamedByTheProgramWhoseNameTheKernelCut) {
    test_support::ActiveFixtureProcfs procfs;
    // Another user's processes: no exe link to read, a stat name of at most 15 bytes.
    procfs.AddProcess({.pid = 40, .comm = "a-long-program-", .exe = std::nullopt});
    // The length is passed because the text contains zero bytes, at which a plain string
    // constructor would stop. The file name of the first argument begins with the 15 bytes of the
    // stat name, so it is accepted as the full name.
    procfs.WriteFile("40/cmdline", std::string("/opt/tools/a-long-program-name\0--flag\0", 39));
    procfs.AddProcess({.pid = 41, .comm = "a-long-program-", .exe = std::nullopt});
    // The file name here is sh, which does not begin with the stat name, as when a script runs
    // under its interpreter. The cut name is then kept.
    procfs.WriteFile("41/cmdline", std::string("/bin/sh\0-c\0", 11));  // not the program it names
    procfs.AddProcess({.pid = 42, .comm = "short", .exe = std::nullopt});
    // The stat name has 5 bytes, below the limit of 15, so it cannot have been cut. It stands even
    // though shorter begins with it.
    procfs.WriteFile("42/cmdline", std::string("/opt/shorter\0", 13));               // an uncut name is kept
    procfs.AddProcess({.pid = 43, .comm = "a-long-program-", .exe = std::nullopt});  // no cmdline
    const std::map<DWORD, std::string> expected = {
        {40, "a-long-program-name"}, {41, "a-long-program-"}, {42, "short"}, {43, "a-long-program-"}};
    EXPECT_EQ(SnapshotNames(), expected);
}

TEST(SnapshotNames, AZombieLeaderIsListedWhileAThreadOfItsGroupRuns) {
    test_support::ActiveFixtureProcfs procfs;
    // The leader's own state is not enough to leave a process out: its thread 51 still runs, so
    // the group is alive. In group 60 both threads are zombies, and it is left out.
    procfs.AddProcess({.pid = 50, .threads = 3, .state = 'Z', .exe = std::nullopt});
    procfs.WriteFile("50/task/50/stat", test_support::FixtureProcfs::StatLine({.pid = 50, .state = 'Z'}));
    procfs.WriteFile("50/task/51/stat", test_support::FixtureProcfs::StatLine({.pid = 51, .state = 'R'}));
    procfs.AddProcess({.pid = 60, .state = 'Z', .exe = std::nullopt});  // its group has ended
    procfs.WriteFile("60/task/60/stat", test_support::FixtureProcfs::StatLine({.pid = 60, .state = 'Z'}));
    procfs.WriteFile("60/task/61/stat", test_support::FixtureProcfs::StatLine({.pid = 61, .state = 'Z'}));
    const std::map<DWORD, std::string> names = SnapshotNames();
    EXPECT_EQ(names.count(50), 1u) << "a running group";
    EXPECT_EQ(names.count(60), 0u) << "an ended one";
}

// The kernel counts a leader that has exited among its group's threads until
// the group is reaped; Windows counts only the threads that can run.
TEST(ThreadCounts, AZombieLeaderIsNotCountedAmongTheThreadsThatRun) {
    test_support::ActiveFixtureProcfs procfs;
    procfs.AddProcess({.pid = 50, .threads = 4, .state = 'Z', .exe = std::nullopt});
    procfs.WriteFile("50/task/50/stat", test_support::FixtureProcfs::StatLine({.pid = 50, .state = 'Z'}));
    procfs.WriteFile("50/task/51/stat", test_support::FixtureProcfs::StatLine({.pid = 51, .state = 'R'}));
    // The leader no longer has an exe link, so the running thread's link is there to show which
    // program the group runs; the OpenProcess below has to succeed for pid 50.
    std::filesystem::create_symlink("/opt/fixture/fixture-app", procfs.Root() + "/50/task/51/exe");
    procfs.AddProcess({.pid = 70, .threads = 4});  // a running leader counts itself

    std::map<DWORD, DWORD> snapshotThreads;
    platform::unique_hfile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
        snapshotThreads[entry.th32ProcessID] = entry.cntThreads;
    }
    // Of the 4 threads in the record of pid 50 the exited leader is taken off, leaving 3. Pid 70
    // has a running leader and keeps all 4.
    EXPECT_EQ(snapshotThreads, (std::map<DWORD, DWORD>{{50, 3}, {70, 4}}));

    // The snapshot, the single count and the combined reading must agree for both processes, so a
    // change to the rule about leaders has to reach all three.
    for (const auto& [pid, threads] : {std::pair<DWORD, DWORD>{50, 3}, {70, 4}}) {
        platform::unique_handle process(OpenProcess(kQueryAccess, FALSE, pid));
        ASSERT_NE(process.get(), nullptr) << pid;
        DWORD count = 0;
        ASSERT_TRUE(PlatformGetProcessThreadCount(process.get(), &count));
        EXPECT_EQ(count, threads) << pid;
        PLATFORM_PROCESS_COUNTERS counters{};
        // The tick object may be null here, since the count comes with the stat read and needs no
        // snapshot.
        PlatformReadProcessCounters(process.get(), PLATFORM_READ_THREADS, nullptr, &counters);
        ASSERT_TRUE(counters.threadsRead);
        EXPECT_EQ(counters.threadCount, threads) << pid << " read with the times";
    }
}

}  // namespace
