// GetSystemTimes, GlobalMemoryStatusEx, GetDiskFreeSpaceExW and the calling
// process's own module, on fixtures and on the live machine.
#include "procfs/procfs.h"

#include <test_support/procfs_fixture.h>

#include <platform/text.h>
#include <platform/windows_api.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <dlfcn.h>
#include <sys/statvfs.h>
#include <unistd.h>

using ::testing::HasSubstr;

namespace {

// Each group of tests compares one function with an independent source: fixed text in a fixture
// tree, or statvfs, /proc/self/exe and dladdr on the live machine. AsCount and TicksAsUnits bring
// times to a single 64-bit count, so that sums and comparisons work on plain integers. Fixture
// tests install a ScopedProcfsRoot before the call under test, while live tests leave the root
// alone. Failure tests check the last error together with the return value, because callers learn
// the reason only from there.
ULONGLONG AsCount(const FILETIME& time) {
    return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Converts clock ticks to the 100-nanosecond units of FILETIME. Multiplying before dividing keeps
// the fraction when the tick rate does not divide ten million evenly. At 100 ticks per second one
// tick is 100,000 units, so 4050 ticks become 405,000,000.
ULONGLONG TicksAsUnits(ULONGLONG ticks) {
    return ticks * 10'000'000ULL / static_cast<ULONGLONG>(::sysconf(_SC_CLK_TCK));
}

TEST(GetSystemTimes, CountsIdleInsideKernelTime) {
    test_support::ScopedProcfsRoot root(test_support::CommittedFixture("hostile"));
    // cpu  user=100 nice=20 system=300 idle=4000 iowait=50 irq=6 softirq=7 steal=8 guest=9 guest_nice=10
    FILETIME idle{}, kernel{}, user{};
    ASSERT_TRUE(GetSystemTimes(&idle, &kernel, &user));
    EXPECT_EQ(AsCount(idle), TicksAsUnits(4000 + 50));
    // Kernel time includes the idle sum, so the expected total is 321 busy ticks plus 4050 idle
    // ones, 4371 in all. A caller gets the busy part by subtracting idle from kernel.
    EXPECT_EQ(AsCount(kernel), TicksAsUnits(300 + 6 + 7 + 8 + 4000 + 50));
    // The guest fields are left out of the sum because Linux already counts them within user and
    // nice; adding them would count that time twice.
    EXPECT_EQ(AsCount(user), TicksAsUnits(100 + 20));
    // Every output is optional.
    FILETIME onlyIdle{};
    EXPECT_TRUE(GetSystemTimes(&onlyIdle, nullptr, nullptr));
    EXPECT_EQ(AsCount(onlyIdle), AsCount(idle));
    EXPECT_TRUE(GetSystemTimes(nullptr, nullptr, nullptr));
}

TEST(GetSystemTimes, FailsOnAMissingOrMalformedFile) {
    test_support::FixtureProcfs tree;
    // Declared after tree, so it is destroyed first, while the fixture folder still exists.
    test_support::ScopedProcfsRoot root(tree.Root());
    FILETIME idle{}, kernel{}, user{};
    SetLastError(0);
    EXPECT_FALSE(GetSystemTimes(&idle, &kernel, &user));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

    // The file appears under a root that has already failed once, so the next call has to look at
    // the disk again and not reuse the earlier result.
    tree.WriteFile("stat", "cpu  1 2 three 4 5 6 7 8\n");
    EXPECT_FALSE(GetSystemTimes(&idle, &kernel, &user));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
    // The error code alone cannot tell which file was bad, so the problem text must carry the
    // path, the line and, checked next, the offending word.
    EXPECT_THAT(platform::procfs::LastProblem(), HasSubstr(tree.Root() + "/stat: line 1"))
        << platform::procfs::LastProblem();
    EXPECT_THAT(platform::procfs::LastProblem(), HasSubstr("'three'"));
}

TEST(GetSystemTimes, LiveTimesNeverDecreaseAndKernelHoldsIdle) {
    FILETIME idle1{}, kernel1{}, user1{}, idle2{}, kernel2{}, user2{};
    ASSERT_TRUE(GetSystemTimes(&idle1, &kernel1, &user1));
    // The two readings may fall within the same tick, so equal values are accepted below.
    ASSERT_TRUE(GetSystemTimes(&idle2, &kernel2, &user2));
    EXPECT_GE(AsCount(kernel1), AsCount(idle1));
    EXPECT_GE(AsCount(idle2), AsCount(idle1));
    EXPECT_GE(AsCount(kernel2), AsCount(kernel1));
    EXPECT_GE(AsCount(user2), AsCount(user1));
}

TEST(GlobalMemoryStatusEx, ReportsTotalAndAvailableFromMeminfo) {
    test_support::ScopedProcfsRoot root(test_support::CommittedFixture("hostile"));
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof(status);
    ASSERT_TRUE(GlobalMemoryStatusEx(&status));
    EXPECT_EQ(status.ullTotalPhys, 16000000ULL * 1024);
    EXPECT_EQ(status.ullAvailPhys, 6000000ULL * 1024);
    // The load is (16 - 6) / 16 = 62.5 percent, and the fraction is dropped, not rounded up.
    EXPECT_EQ(status.dwMemoryLoad, 62u);  // 10/16 used
    // The page file figures are memory plus swap, as Windows reports its commit limit: 18,000,000
    // kB in total and 7,500,000 kB available.
    EXPECT_EQ(status.ullTotalPageFile, (16000000ULL + 2000000ULL) * 1024);
    EXPECT_EQ(status.ullAvailPageFile, (6000000ULL + 1500000ULL) * 1024);
}

TEST(GlobalMemoryStatusEx, RequiresTheStructureLength) {
    MEMORYSTATUSEX status{};
    // The length must match exactly: with a 64-byte structure these are 0, 63 and 72, so a larger
    // size is refused as well as a smaller one.
    for (DWORD length : {DWORD{0}, DWORD{sizeof(status) - 1}, DWORD{sizeof(status) + 8}}) {
        status.dwLength = length;
        SetLastError(0);
        EXPECT_FALSE(GlobalMemoryStatusEx(&status)) << length;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    EXPECT_FALSE(GlobalMemoryStatusEx(nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NOACCESS);
}

TEST(GlobalMemoryStatusEx, FailsWithoutMemAvailable) {
    test_support::FixtureProcfs tree;
    // MemFree is present on purpose: it must not stand in for the absent MemAvailable.
    tree.WriteFile("meminfo", "MemTotal: 1000 kB\nMemFree: 10 kB\n");
    test_support::ScopedProcfsRoot root(tree.Root());
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof(status);
    EXPECT_FALSE(GlobalMemoryStatusEx(&status));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
    EXPECT_EQ(platform::procfs::LastProblem(), tree.Root() + "/meminfo: no MemAvailable line");
}

TEST(GlobalMemoryStatusEx, LiveAvailableIsWithinTotal) {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof(status);
    ASSERT_TRUE(GlobalMemoryStatusEx(&status));
    EXPECT_GT(status.ullTotalPhys, 0u);
    EXPECT_LE(status.ullAvailPhys, status.ullTotalPhys);
    EXPECT_LE(status.dwMemoryLoad, 100u);
}

TEST(GetDiskFreeSpaceExW, MatchesStatvfsOfTheFolder) {
    const std::string folder = std::filesystem::temp_directory_path().string();
    const platform::WideString wide = platform::WideFromUtf8(folder);
    ULARGE_INTEGER available{}, total{}, free{};
    ASSERT_TRUE(GetDiskFreeSpaceExW(wide.c_str(), &available, &total, &free));
    struct statvfs volume {};
    ASSERT_EQ(::statvfs(folder.c_str(), &volume), 0);
    // f_blocks counts units of f_frsize, not of f_bsize. The total can be compared exactly because
    // it stays put, while free space may change between the two calls and is therefore only
    // checked for order.
    EXPECT_EQ(total.QuadPart, static_cast<ULONGLONG>(volume.f_blocks) * volume.f_frsize);
    EXPECT_LE(available.QuadPart, free.QuadPart);
    EXPECT_LE(free.QuadPart, total.QuadPart);
    // Only the caller's free bytes asked for, as the free-disk channel does.
    ULARGE_INTEGER onlyAvailable{};
    EXPECT_TRUE(GetDiskFreeSpaceExW(wide.c_str(), &onlyAvailable, nullptr, nullptr));
    EXPECT_GT(onlyAvailable.QuadPart, 0u);
}

TEST(GetDiskFreeSpaceExW, FailsForAMissingPath) {
    ULARGE_INTEGER available{};
    // A marker value that shows whether a failing call writes to its output.
    available.QuadPart = 12345;
    SetLastError(0);
    EXPECT_FALSE(GetDiskFreeSpaceExW(WSTR("/no/such/folder/here"), &available, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(available.QuadPart, 12345u);  // untouched on failure
    EXPECT_FALSE(GetDiskFreeSpaceExW(WSTR(""), &available, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    // A drive letter means nothing here.
    EXPECT_FALSE(GetDiskFreeSpaceExW(WSTR("C:"), &available, nullptr, nullptr));
}

// Reads the kernel's own link for this process, which gives the tests an expected path that does
// not come from the function under test.
std::string OwnExecutable() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

TEST(GetModuleFileNameW, NamesTheRunningExecutable) {
    const HMODULE self = GetModuleHandleW(nullptr);
    ASSERT_NE(self, nullptr);
    WCHAR path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
    const std::string expected = OwnExecutable();
    // The length is in UTF-16 units without the terminator, so the UTF-8 path is converted before
    // its size is taken.
    ASSERT_EQ(length, platform::WideFromUtf8(expected).size());
    EXPECT_EQ(platform::Utf8FromWide(path), expected);
    // The null module is the executable too.
    WCHAR again[MAX_PATH] = {};
    EXPECT_EQ(GetModuleFileNameW(nullptr, again, MAX_PATH), length);
}

TEST(GetModuleFileNameW, ReadsTheRealProcessWhateverTheProcfsRoot) {
    test_support::ScopedProcfsRoot root(test_support::CommittedFixture("hostile"));
    WCHAR path[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
    EXPECT_EQ(platform::Utf8FromWide(path), OwnExecutable());
}

TEST(GetModuleFileNameW, TruncatesLikeWindows) {
    const std::string expected = OwnExecutable();
    // A path of at least five characters needs six units with its terminator, which guarantees
    // that the five-unit buffer below is too small.
    ASSERT_GT(expected.size(), 4u);
    WCHAR small[5];
    // The filler makes a missing terminator visible, which a zeroed buffer would hide.
    std::fill(std::begin(small), std::end(small), u'#');
    SetLastError(0);
    // On truncation the result is the buffer size, not the number of characters copied: four
    // characters and a terminator give 5.
    EXPECT_EQ(GetModuleFileNameW(nullptr, small, 5), 5u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(platform::Utf8FromWide(small), expected.substr(0, 4));

    // Exactly one unit short of the terminator is still too small.
    const size_t exact = platform::WideFromUtf8(expected).size();
    std::vector<WCHAR> buffer(exact + 1, u'#');
    EXPECT_EQ(GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(exact)), exact);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(buffer[exact - 1], u'\0');
    EXPECT_EQ(buffer[exact], u'#');  // nothing written past the given size
    // The truncated call above and the complete one below both return exact, so only the last
    // error tells them apart. It is cleared here because success must leave it at 0.
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(exact + 1)), exact);
    EXPECT_EQ(GetLastError(), 0u);

    EXPECT_EQ(GetModuleFileNameW(nullptr, small, 0), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(GetModuleHandleW, FindsLoadedLibrariesByFileName) {
    const HMODULE platformLibrary = GetModuleHandleW(WSTR("libstatus_platform.so"));
    ASSERT_NE(platformLibrary, nullptr);
    EXPECT_NE(platformLibrary, GetModuleHandleW(nullptr));
    WCHAR path[MAX_PATH * 4] = {};
    ASSERT_GT(GetModuleFileNameW(platformLibrary, path, MAX_PATH * 4), 0u);
    EXPECT_EQ(std::filesystem::path(platform::Utf8FromWide(path)).filename(), "libstatus_platform.so");

    // The handle is the image base that the loader reports, as the plug-in's
    // own entry finds its module handle.
    Dl_info info{};
    // dladdr returns 0 on failure, and info is only meaningful otherwise. The address of a
    // function under test leads to the image that contains it.
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(&GetSystemTimes), &info), 0);
    EXPECT_EQ(platformLibrary, static_cast<HMODULE>(info.dli_fbase));

    SetLastError(0);
    EXPECT_EQ(GetModuleHandleW(WSTR("no-such-library.so")), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    // An arbitrary number that is no module's base must be reported as an unknown module.
    EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(0x12345), path, MAX_PATH), 0u);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

}  // namespace
