// The built plug-in's system channels against Windows' own answers, read in
// the same process around the run: used memory (GlobalMemoryStatusEx) and free
// disk space of a folder (GetDiskFreeSpaceExW). The machine keeps changing, so
// each value must lie between the answers read before and after it, with a
// margin for what changes between two reads. (The process channels sum every
// process of a name, and CTest runs several copies of this test program at
// once: they are checked on status-host.exe by windows_status_host_run.)
#include <run/plugin_library.h>
#include <test_support/configuration_xml.h>
#include <test_support/temp_folder.h>

#include <os/tool_os.h>
#include <platform/text.h>
#include <platform/windows_api.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr uint64_t kMegabyte = 1 << 20;

std::mutex valuesMutex;
std::map<DWORD, std::vector<uint32_t>> valuesByChannel;

LONG __cdecl RecordValue(DWORD channelId, DWORD, const LONGLONG*, DWORD, const void* value) {
    std::lock_guard<std::mutex> lock(valuesMutex);
    valuesByChannel[channelId].push_back(*static_cast<const uint32_t*>(value));
    return 0;
}

size_t CountOf(DWORD channelId) {
    std::lock_guard<std::mutex> lock(valuesMutex);
    return valuesByChannel[channelId].size();
}

struct Answers {
    uint64_t usedMemoryMb = 0;
    uint64_t freeDiskMb = 0;
};

Answers ReadAnswers(const platform::WideString& folder) {
    Answers answers;
    MEMORYSTATUSEX memory{};
    memory.dwLength = sizeof(memory);
    EXPECT_TRUE(GlobalMemoryStatusEx(&memory));
    answers.usedMemoryMb = (memory.ullTotalPhys - memory.ullAvailPhys) / kMegabyte;
    ULARGE_INTEGER available{};
    EXPECT_TRUE(GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr));
    answers.freeDiskMb = available.QuadPart / kMegabyte;
    return answers;
}

void ExpectBetween(const char* what, uint64_t value, uint64_t first, uint64_t second, uint64_t margin) {
    const uint64_t low = std::min(first, second);
    const uint64_t high = std::max(first, second);
    EXPECT_GE(value + margin, low) << what;
    EXPECT_LE(value, high + margin) << what;
}

TEST(WindowsAnswers, TheSystemChannelsAgreeWithWindowsOwnAnswers) {
    using test_support::Channel;
    using test_support::Configuration;
    using test_support::Module;
    using test_support::Parameter;
    using test_support::System;
    test_support::TempFolder disk;
    const platform::WideString diskFolder = platform::WideFromUtf8(disk.Path().string());
    test_support::TempFile file(Configuration(
        System(Module(256, Channel(0x103, 1, 10) +
                               Channel(0x102, 2, 10, true, Parameter("diskPath", disk.Path().string()))))));

    std::string error;
    const std::string pluginPath = std::string(STATUS_BIN_DIR) + "/" + status_host::os::kPluginFileName;
    auto library = status_host::PluginLibrary::Open(pluginPath, error);
    ASSERT_TRUE(library) << error;
    const status_host::PluginEntryPoints& entry = library->Entry();
    ASSERT_EQ(entry.InitDriver(0, file.WideFolder().c_str(), 0), S_OK);
    ASSERT_EQ(entry.SetCallbacks(&RecordValue, 0, 0, 0), S_OK);
    ASSERT_EQ(entry.InitHardware(file.Wide().c_str(), 0), S_OK);
    entry.PrepareAcquisition(0);
    const Answers before = ReadAnswers(diskFolder);
    entry.StartAcquisition(0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline && (CountOf(1) < 3 || CountOf(2) < 3)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const Answers after = ReadAnswers(diskFolder);
    entry.StopAcquisition(0);
    entry.FinishAcquisition(0);
    entry.SetCallbacks(nullptr, 0, 0, 0);
    entry.ExitDriver(0);
    EXPECT_TRUE(library->Close(error)) << error;

    std::lock_guard<std::mutex> lock(valuesMutex);
    for (DWORD channel = 1; channel <= 2; ++channel) {
        ASSERT_GE(valuesByChannel[channel].size(), 3u) << "channel " << channel;
    }
    // The last value of each, read closest to `after`.
    ExpectBetween("used memory", valuesByChannel[1].back(), before.usedMemoryMb, after.usedMemoryMb, 256);
    ExpectBetween("free disk space", valuesByChannel[2].back(), before.freeDiskMb, after.freeDiskMb, 256);
}

}  // namespace
