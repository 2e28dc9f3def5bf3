// The system-wide channels: CPU load from the system's snapshot, used memory
// and free disk space, their value types, and where the free space is measured.
#include "module_test_support.h"

#include <host_test_support/trace_recorder.h>

#include <modules/system_channels.h>
#include <modules/status_channel.h>
#include <modules/unreadable_value.h>
#include <platform/text.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <limits>
#include <sstream>

#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

using ::testing::HasSubstr;

namespace {

using namespace modtest;

struct CpuCase {
    const char* what;
    CpuTimeSnapshot snapshot;  // idle, prevIdle, total, prevTotal
    BYTE percent;
};

TEST(CpuLoad, ComesFromTheLastIntervalOfTheSnapshot) {
    constexpr ULONGLONG kMax = std::numeric_limits<ULONGLONG>::max();
    constexpr ULONGLONG kTwoTo63 = 1ull << 63;
    const CpuCase cases[] = {
        {"equal snapshots", {500, 500, 9000, 9000}, 0},
        {"all idle", {1500, 500, 2000, 1000}, 0},
        {"no idle", {500, 500, 2000, 1000}, 100},
        {"a quarter busy", {4000, 1000, 5000, 1000}, 25},
        {"truncated, not rounded", {200, 0, 300, 0}, 33},
        {"idle above total is clamped", {5000, 1000, 2000, 1000}, 0},
        // Unguarded, busy wraps to 2^64-1: 200 % over a total of 2^63, and a
        // quotient far above a byte (float-cast-overflow) over 10^12.
        {"idle above a total of 2^63", {kTwoTo63 + 1, 0, kTwoTo63, 0}, 0},
        {"idle above a total of 10^12", {1000000000001, 0, 1000000000000, 0}, 0},
        {"counters wrapped around", {9, kMax - 10, 40, kMax - 59}, 80},
        {"an interval too long to multiply", {0, 0, kMax, 0}, 100},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CpuLoadPercent(c.snapshot), c.percent) << c.what;
    }
}

TEST(CpuLoad, DeliversOneByteFromItsSystemsSnapshot) {
    DeliveryLog log({{1, 1}});
    LoadedTree tree(Configuration(System(Module(0x100, Channel(0x101, 1, 10)))));
    CStatusModuleGeneral& module = tree.General();
    module.Prepare(100);
    tree.System().cpuTimes = {3000, 1000, 12000, 2000};  // 2000 idle of 10000
    module.Acquire(42);
    const auto deliveries = log.Of(1);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(ByteOf(deliveries[0]), 80);
    EXPECT_EQ(deliveries[0].timeStamp, 42);
}

TEST(Megabytes, DropTheRemainderAndKeep32Bits) {
    EXPECT_EQ(MegabytesFromBytes(0), 0u);
    EXPECT_EQ(MegabytesFromBytes(1048575), 0u);
    EXPECT_EQ(MegabytesFromBytes(1048576), 1u);
    EXPECT_EQ(MegabytesFromBytes(3 * 1048576ull - 1), 2u);
    EXPECT_EQ(MegabytesFromBytes((1ull << 52) + (5ull << 20)), 5u) << "cut to 32 bits";
}

// MemTotal and MemAvailable of /proc/meminfo, in bytes.
std::pair<ULONGLONG, ULONGLONG> MemInfo() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    ULONGLONG value = 0;
    std::string unit;
    ULONGLONG total = 0;
    ULONGLONG available = 0;
    while (in >> key >> value >> unit) {
        if (key == "MemTotal:") {
            total = value * 1024;
        } else if (key == "MemAvailable:") {
            available = value * 1024;
        }
    }
    return {total, available};
}

ULONGLONG StatvfsFreeBytes(const std::string& path) {
    struct statvfs figures {};
    if (::statvfs(path.c_str(), &figures) != 0) {
        return 0;
    }
    return static_cast<ULONGLONG>(figures.f_bavail) * figures.f_frsize;
}

TEST(SystemChannels, DeliverFourBytesThatAgreeWithTheMachine) {
    DeliveryLog log({{1, 1}, {2, 4}, {3, 4}, {4, 4}});
    LoadedTree tree(
        Configuration(System(Module(0x100, Channel(0x101, 1, 1) + Channel(0x103, 2, 1) +
                                               Channel(0x102, 3, 1, true, Parameter("diskPath", "/")) +
                                               Channel(0x104, 4, 1, true, Parameter("diskPath", "/"))))));
    CStatusModuleGeneral& module = tree.General();
    module.Prepare(1000);

    const auto [total, availableBefore] = MemInfo();
    const ULONGLONG freeBefore = StatvfsFreeBytes("/");
    module.Acquire(7);
    const ULONGLONG availableAfter = MemInfo().second;
    const ULONGLONG freeAfter = StatvfsFreeBytes("/");

    ASSERT_EQ(log.All().size(), 4u);
    EXPECT_LE(ByteOf(log.Of(1)[0]), 100);

    // Memory and disk move while they are read: the value lies between the
    // readings just before and just after, with a little room.
    const DWORD usedMb = DwordOf(log.Of(2)[0]);
    const DWORD usedLow = MegabytesFromBytes(total - std::max(availableBefore, availableAfter));
    const DWORD usedHigh = MegabytesFromBytes(total - std::min(availableBefore, availableAfter));
    EXPECT_GE(usedMb + 64, usedLow);
    EXPECT_LE(usedMb, usedHigh + 64);
    EXPECT_LE(usedMb, MegabytesFromBytes(total));

    for (DWORD id : {3u, 4u}) {
        const DWORD freeMb = DwordOf(log.Of(id)[0]);
        EXPECT_GE(freeMb + 64, MegabytesFromBytes(std::min(freeBefore, freeAfter))) << "channel " << id;
        EXPECT_LE(freeMb, MegabytesFromBytes(std::max(freeBefore, freeAfter)) + 64) << "channel " << id;
    }
}

CFreeDiskSpace& DiskChannel(CStatusModuleGeneral& module, WORD index = 0) {
    auto* channel = dynamic_cast<CFreeDiskSpace*>(module.GetChildNode(index));
    if (channel == nullptr) {
        throw std::runtime_error("child is not a free-disk channel");
    }
    return *channel;
}

std::string OwnFolder() {
    char path[4096] = {};
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    const std::string full(path, length > 0 ? static_cast<size_t>(length) : 0);
    return full.substr(0, full.find_last_of('/'));
}

TEST(FreeDiskSpace, WithoutAPathMeasuresTheFolderOfTheHostsExecutable) {
    LoadedTree tree(Configuration(
        System(Module(0x100, Channel(0x102, 3, 1) + Channel(0x104, 4, 1, true, Parameter("diskPath", "")) +
                                 Channel(0x102, 5, 1, true, Parameter("diskPath", "/tmp/some where/deeper")) +
                                 Channel(0x102, 6, 1, false, Parameter("diskPath", "/tmp"))))));
    CStatusModuleGeneral& module = tree.General();
    module.Prepare(1000);
    EXPECT_EQ(U8(DiskChannel(module, 3).diskPath), "") << "an inactive channel is not prepared";
    EXPECT_EQ(U8(DiskChannel(module, 0).diskPath), OwnFolder()) << "missing parameter";
    EXPECT_EQ(U8(DiskChannel(module, 1).diskPath), OwnFolder()) << "empty parameter";
    EXPECT_EQ(U8(DiskChannel(module, 2).diskPath), "/tmp/some where/deeper") << "kept as configured";
}

TEST(FreeDiskSpace, AFolderDeeperOnTheVolumeMeasuresThatVolumeAndAMissingOneGivesZero) {
    TempFolder folder;
    const std::string deeper = (folder.Path() / "a" / "b").string();
    std::filesystem::create_directories(deeper);
    DeliveryLog log({{3, 4}, {4, 4}});
    LoadedTree tree(Configuration(
        System(Module(0x100, Channel(0x102, 3, 1, true, Parameter("diskPath", deeper)) +
                                 Channel(0x104, 4, 1, true, Parameter("diskPath", deeper + "/not-there"))))));
    CStatusModuleGeneral& module = tree.General();
    module.Prepare(1000);
    const ULONGLONG before = StatvfsFreeBytes(deeper);
    module.Acquire(1);
    const ULONGLONG after = StatvfsFreeBytes(deeper);
    const DWORD freeMb = DwordOf(log.Of(3).at(0));
    EXPECT_GE(freeMb + 64, MegabytesFromBytes(std::min(before, after)));
    EXPECT_LE(freeMb, MegabytesFromBytes(std::max(before, after)) + 64);
    EXPECT_EQ(DwordOf(log.Of(4).at(0)), 0u) << "a path that does not exist";
}

TEST(FreeDiskSpace, APathThatDoesNotExistGivesZeroAndOneWarningARun) {
    DeliveryLog log({{3, 4}, {4, 4}});
    LoadedTree tree(Configuration(
        System(Module(0x100, Channel(0x102, 3, 1, true, Parameter("diskPath", "/no/such/path")) +
                                 Channel(0x102, 4, 1, true, Parameter("diskPath", "/tmp"))))));
    for (int run = 0; run < 2; ++run) {
        host_test_support::TraceRecorder warnings;
        tree.General().Prepare(1000);
        tree.General().Acquire(1);
        tree.General().Acquire(2);
        EXPECT_EQ(DwordOf(log.Of(3).back()), 0u);
        const std::vector<std::string> expected = {
            "Channel 3: value could not be read: no such path: /no/such/path"};
        EXPECT_EQ(warnings.Texts(rix::TraceLevel::Warning), expected) << "run " << run;
    }
}

// A reason is named, never a bare code: the short phrases, else the
// system's text (on Linux an errno without a Win32 counterpart keeps its own
// text); a code the system has no text for stays a number.
TEST(UnreadableReason, NamesTheErrorCode) {
    constexpr DWORD kErrnoCode = 0x20000000u;  // how the Linux provider passes an errno on
    const std::pair<DWORD, std::string> cases[] = {
        {ERROR_PATH_NOT_FOUND, "no such path"},
        {ERROR_TIMEOUT, "no answer in time"},
        {ERROR_INVALID_DATA, "the data is invalid"},
        {ERROR_GEN_FAILURE, "a device attached to the system is not functioning"},
        {kErrnoCode | ENOTCONN, "transport endpoint is not connected"},
        {kErrnoCode | EOVERFLOW, "value too large for defined data type"},
        {ERROR_INVALID_PARAMETER, "the parameter is incorrect"},
        {ERROR_NOT_READY, "the device is not ready"},
        {kErrnoCode | EIO, "input/output error"},
        {4660, "error 4660"},
    };
    for (const auto& [code, expected] : cases) {
        WCHAR reason[64] = {};
        UnreadableReasonFor(code, reason);
        EXPECT_EQ(platform::Utf8FromWide(reason), expected) << code;
    }
}

TEST(FreeDiskSpace, ATooLongPathIsCutWithAWarning) {
    auto trace = std::make_optional<host_test_support::TraceRecorder>();
    const std::string longPath = "/" + std::string(300, 'x');
    LoadedTree tree(
        Configuration(System(Module(0x100, Channel(0x102, 3, 1, true, Parameter("diskPath", longPath))))));
    tree.General().Prepare(1000);
    const std::vector<std::string> warnings = trace->Texts(rix::TraceLevel::Warning);
    trace.reset();
    EXPECT_EQ(U8(DiskChannel(tree.General()).diskPath), longPath.substr(0, 255));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_THAT(warnings[0], HasSubstr("diskPath")) << warnings[0];
}

struct FallbackCase {
    const char* executable;
    const char* diskPath;
};

TEST(DiskPathFallback, KeepsTheDriveOrTheFolderOfTheExecutable) {
    const FallbackCase cases[] = {
        {"D:\\Programs\\Quendra\\quendra.exe", "D:"},
        {"c:\\quendra.exe", "c:"},
        {"/usr/lib/status/status-host", "/usr/lib/status"},
        {"/status-host", "/"},
        {"\\\\server\\share\\quendra.exe", "\\\\server\\share"},
        {"status-host", "status-host"},
    };
    for (const auto& c : cases) {
        const auto executable = W(c.executable);
        WCHAR diskPath[256] = {};
        DiskPathFromExecutable(executable.c_str(), static_cast<DWORD>(executable.size()), diskPath, 256);
        EXPECT_EQ(U8(diskPath), c.diskPath) << c.executable;
    }
    // Only the given length counts: a path that filled its buffer has no terminator.
    const auto cut = W("/opt/a/b/cdef");
    WCHAR diskPath[256] = {};
    DiskPathFromExecutable(cut.c_str(), 7, diskPath, 256);
    EXPECT_EQ(U8(diskPath), "/opt/a");
}

}  // namespace

namespace {

// The lowest descriptor number that is free: below it, every number is taken.
rlim_t LowestFreeDescriptor() {
    const int probe = ::dup(0);
    ::close(probe);
    return static_cast<rlim_t>(probe);
}

// With no descriptor left, the CPU times and memory figures cannot be read:
// the channels deliver their 0 and say once a run that it was not measured.
TEST(SystemChannels, FiguresThatCannotBeReadForWantOfDescriptorsAreWarnedOfOnceARun) {
    DeliveryLog log({{1, 1}, {2, 4}});
    LoadedTree tree(Configuration(System(Module(0x100, Channel(0x101, 1, 1) + Channel(0x103, 2, 1)))));
    CStatusSystem& system = tree.System();
    for (int run = 0; run < 2; ++run) {
        host_test_support::TraceRecorder warnings;
        tree.General().Prepare(1000);
        rlimit saved{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        // A limit at the lowest free number leaves no number to open.
        const rlimit none{LowestFreeDescriptor(), saved.rlim_max};
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
        for (LONGLONG tick = 1; tick <= 2; ++tick) {
            system.context->UpdateCpuTimes(system.cpuTimes);
            tree.General().Acquire(tick);
        }
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
        EXPECT_EQ(DwordOf(log.Of(2).back()), 0u);
        const std::vector<std::string> expected = {
            "Channel 1: value could not be read: too many open files: the system's CPU times",
            "Channel 2: value could not be read: too many open files: the system's memory figures"};
        EXPECT_EQ(warnings.Texts(rix::TraceLevel::Warning), expected) << "run " << run;
    }
}

}  // namespace
