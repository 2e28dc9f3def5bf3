// A whole session driven through the plain export names, as a host drives
// the plug-in: open the library, load a configuration, run, stop, exit.
#include "hosted_plugin.h"

#include <test_support/configuration_xml.h>
#include <test_support/sample_log.h>
#include <test_support/temp_folder.h>

#include <platform/com_diagnostics.h>
#include <platform/text.h>
#include <rix/rix_api.h>

#include <fstream>
#include <map>
#include <set>

#include <sys/statvfs.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using test_support::Channel;
using test_support::Configuration;
using test_support::Module;
using test_support::ModuleOptions;
using test_support::ProcessName;
using test_support::SampleLog;
using test_support::System;

std::string OwnName() {
    char path[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    const std::string full(path, length > 0 ? static_cast<size_t>(length) : 0);
    return full.substr(full.find_last_of('/') + 1);
}

unsigned long long MemTotalMb() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    unsigned long long kb = 0;
    while (meminfo >> key >> kb) {
        if (key == "MemTotal:") {
            return kb / 1024;
        }
        meminfo.ignore(256, '\n');
    }
    return 0;
}

// Threads of this process that carry `name`.
int ThreadsNamed(const std::string& name) {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string text;
        std::getline(comm, text);
        count += text == name ? 1 : 0;
    }
    return count;
}

double Seconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// channel id -> (value size, rate in Hz)
const std::map<DWORD, std::pair<size_t, double>> kChannels = {
    {1, {1, 10.0}},  // system CPU load
    {2, {4, 1.0}},   // used memory
    {3, {4, 1.0}},   // free disk space
    {11, {1, 2.0}},  // process CPU load
    {12, {4, 2.0}},  // process working set
    {13, {4, 2.0}},  // process thread count
};

TEST(HostedRun, DeliversEveryChannelAtItsRateFromAboutOneSecondAfterStartAndStopsPromptly) {
    // A module samples all its channels at its fastest rate, so each rate
    // gets a system of its own.
    test_support::TempFile file(Configuration(
        System(Module(256, Channel(257, 1, 10))) +
        System(Module(256, Channel(259, 2, 1) + Channel(258, 3, 1))) +
        System(Module(256, "") + Module(512, Channel(513, 11, 2) + Channel(514, 12, 2) + Channel(515, 13, 2),
                                        ModuleOptions().Parameters(ProcessName(OwnName()))))));
    std::map<DWORD, size_t> sizes;
    for (const auto& [id, channel] : kChannels) {
        sizes[id] = channel.first;
    }
    SampleLog::Instance().Reset(sizes);

    hosted::PluginLibrary plugin;
    ASSERT_TRUE(plugin.Complete());
    const hosted::EntryPoints& entry = plugin.entry;
    ASSERT_EQ(entry.InitDriver(0, platform::WideFromUtf8(STATUS_BIN_DIR).c_str(), 0), S_OK);
    ASSERT_EQ(entry.SetCallbacks(&SampleLog::Callback, 0, 0, 0), S_OK);
    ASSERT_EQ(entry.InitHardware(file.Wide().c_str(), 0), S_OK);
    EXPECT_EQ(entry.GetPacketValue(0, 0, 0, 0), E_FAIL);

    ASSERT_EQ(entry.PrepareAcquisition(0), S_OK);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(entry.StartAcquisition(0), S_OK);
    std::this_thread::sleep_for(4500ms);
    EXPECT_EQ(ThreadsNamed("QNDStatusCalc"), 3) << "one acquisition thread per started system";
    const auto stopping = std::chrono::steady_clock::now();
    ASSERT_EQ(entry.StopAcquisition(0), S_OK);
    const auto stopped = std::chrono::steady_clock::now();
    const size_t deliveredAtStop = SampleLog::Instance().Count();
    EXPECT_EQ(entry.FinishAcquisition(0), S_OK);

    // A stop waits at most for the tick under way, never for a period.
    EXPECT_LT(Seconds(stopped - stopping), 5.0);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(SampleLog::Instance().Count(), deliveredAtStop)
        << "a value arrived after StopAcquisition returned";
    EXPECT_EQ(ThreadsNamed("QNDStatusCalc"), 0) << "an acquisition thread outlived StopAcquisition";

    const std::vector<test_support::Sample> samples = SampleLog::Instance().Samples();
    ASSERT_FALSE(samples.empty());
    std::set<DWORD> ids;
    auto firstArrival = samples.front().arrival;
    for (const test_support::Sample& sample : samples) {
        ids.insert(sample.channelId);
        EXPECT_EQ(sample.sampleCount, 1u);
        EXPECT_EQ(sample.reserved, 0u);
        firstArrival = std::min(firstArrival, sample.arrival);
    }
    EXPECT_EQ(ids, (std::set<DWORD>{1, 2, 3, 11, 12, 13}));
    const double firstAfter = Seconds(firstArrival - started);
    EXPECT_GE(firstAfter, 0.95) << "values start after the lead second";
    EXPECT_LT(firstAfter, 4.0) << "the lead second plus one tick, with room for a loaded machine";

    // Ticks are paced after their work, so no channel runs faster than its
    // rate; a loaded machine may run slower, not much.
    const double window = Seconds(stopping - firstArrival);
    for (const auto& [id, channel] : kChannels) {
        const double expected = window * channel.second + 1.0;
        const double count = static_cast<double>(SampleLog::Instance().Of(id).size());
        EXPECT_LE(count, expected + 1.0) << "channel " << id;
        EXPECT_GE(count, std::max(1.0, 0.4 * expected - 1.0)) << "channel " << id;
    }

    const unsigned long long totalMb = MemTotalMb();
    struct statvfs disk {};
    ASSERT_EQ(statvfs(STATUS_BIN_DIR, &disk), 0);
    const unsigned long long diskMb =
        static_cast<unsigned long long>(disk.f_blocks) * disk.f_frsize / (1024ull * 1024ull);
    for (const test_support::Sample& sample : SampleLog::Instance().Of(1)) {
        EXPECT_LE(sample.value.at(0), 100);
    }
    for (const test_support::Sample& sample : SampleLog::Instance().Of(11)) {
        EXPECT_LE(sample.value.at(0), 100);
    }
    for (const test_support::Sample& sample : SampleLog::Instance().Of(2)) {
        EXPECT_GT(test_support::AsDword(sample), 0u);
        EXPECT_LE(test_support::AsDword(sample), totalMb);
    }
    for (const test_support::Sample& sample : SampleLog::Instance().Of(3)) {
        EXPECT_LE(test_support::AsDword(sample), diskMb);
    }
    for (const test_support::Sample& sample : SampleLog::Instance().Of(12)) {
        EXPECT_LE(test_support::AsDword(sample), totalMb);
    }
    for (const test_support::Sample& sample : SampleLog::Instance().Of(13)) {
        EXPECT_GE(test_support::AsDword(sample), 1u);
    }

    EXPECT_EQ(entry.ExitDriver(0), S_OK);
}

}  // namespace

namespace {

// The shared context lives until the library is unloaded: at dlclose it lets
// go of its WMI objects, so none is left once the plug-in is gone.
TEST(HostedRun, UnloadingThePluginReleasesItsComObjects) {
    const long before = platform::diagnostics::LiveComObjects();
    test_support::TempFile file(Configuration(
        System(Module(256, Channel(257, 1, 10)) +
               Module(512, Channel(515, 13, 10), ModuleOptions().Parameters(ProcessName(OwnName()))))));
    SampleLog::Instance().Reset({{1, 1}, {13, 4}});
    {
        hosted::PluginLibrary plugin;
        ASSERT_TRUE(plugin.Complete());
        ASSERT_EQ(plugin.entry.InitDriver(0, platform::WideFromUtf8(STATUS_BIN_DIR).c_str(), 0), S_OK);
        plugin.entry.SetCallbacks(&SampleLog::Callback, 0, 0, 0);
        ASSERT_EQ(plugin.entry.InitHardware(file.Wide().c_str(), 0), S_OK);
        plugin.entry.PrepareAcquisition(0);
        EXPECT_GT(platform::diagnostics::LiveComObjects(), before) << "connected and subscribed";
        plugin.entry.StartAcquisition(0);
        plugin.entry.StopAcquisition(0);
        plugin.entry.FinishAcquisition(0);
        EXPECT_EQ(plugin.entry.ExitDriver(0), S_OK);
    }
    EXPECT_EQ(platform::diagnostics::LiveComObjects(), before);
}

}  // namespace

namespace {

// A host that unloads the plug-in without ExitDriver (or even StopAcquisition):
// the unload must still end the run and drop the tree while the shared
// context that the modules call on their way out still exists.
TEST(HostedRun, UnloadingWithoutExitDriverEndsTheRunAndDropsTheTreeSafely) {
    test_support::TempFile file(Configuration(
        System(Module(256, Channel(257, 1, 10)) +
               Module(512, Channel(515, 13, 10), ModuleOptions().Parameters(ProcessName(OwnName()))))));
    SampleLog::Instance().Reset({{1, 1}, {13, 4}});
    {
        hosted::PluginLibrary plugin;
        ASSERT_TRUE(plugin.Complete());
        ASSERT_EQ(plugin.entry.InitDriver(0, platform::WideFromUtf8(STATUS_BIN_DIR).c_str(), 0), S_OK);
        plugin.entry.SetCallbacks(&SampleLog::Callback, 0, 0, 0);
        ASSERT_EQ(plugin.entry.InitHardware(file.Wide().c_str(), 0), S_OK);
        plugin.entry.PrepareAcquisition(0);
        plugin.entry.StartAcquisition(0);
        EXPECT_TRUE(SampleLog::Instance().WaitFor([] { return SampleLog::Instance().Count() > 0; }, 10s));
    }
    const size_t delivered = SampleLog::Instance().Count();
    EXPECT_EQ(ThreadsNamed("QNDStatusCalc"), 0) << "an acquisition thread outlived the plug-in";
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(SampleLog::Instance().Count(), delivered);
    CRixNode::ExitLibrary();  // balance the InitDriver above
}

}  // namespace
