// End-to-end runs of the built status-host with the real plug-in, measuring
// this machine. Assertions are relations that hold on any machine and under
// load: values in their ranges, rates within generous bounds.
#include "recording_reader.h"
#include "status_host_process.h"

#include <test_support/scoped_env.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <signal.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

using ::testing::HasSubstr;
using ::testing::Not;

namespace status_host_test {
namespace {

constexpr const char* kType = "32514E44-0001-14F7-5354-415455532020";

uint64_t MemTotalMb() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    uint64_t kb = 0;
    while (meminfo >> key >> kb) {
        if (key == "MemTotal:") {
            return kb / 1024;
        }
        meminfo.ignore(256, '\n');
    }
    return 0;
}

uint64_t DiskTotalMb(const std::string& path) {
    struct statvfs info {};
    if (statvfs(path.c_str(), &info) != 0) {
        return 0;
    }
    return static_cast<uint64_t>(info.f_blocks) * info.f_frsize >> 20;
}

double WallClockNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The achieved rate of a channel from its first and last time stamps.
double RateOf(const std::vector<RecordedSample>& samples) {
    if (samples.size() < 2 || samples.back().time <= samples.front().time) {
        return 0.0;
    }
    return static_cast<double>(samples.size() - 1) / (samples.back().time - samples.front().time);
}

// CPU load and used memory of this machine, and a process module watching `processName`.
std::string SmallConfiguration(const std::string& processName) {
    return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- a test configuration -->
<configuration type=")") +
           kType + R"(">
  <system type="1" name="test">
    <module type="256" name="general">
      <channel type="257" id="10" name="cpu" sampleRate="4"/>
      <channel type="259" id="11" name="memory, used" sampleRate="4"/>
    </module>
    <module type="512" name="watched" sampleRate="2">
      <parameter name="processName">)" +
           processName + R"(</parameter>
      <channel type="513" id="20" name="process cpu" sampleRate="2"/>
      <channel type="515" id="21" name="process threads" sampleRate="2"/>
    </module>
  </system>
</configuration>
)";
}

class StatusHostRun : public testing::Test {
protected:
    test_support::TempFolder folder;
};

// The built-in default for three seconds: every channel is recorded at about
// its rate, with values in range.
TEST_F(StatusHostRun, DefaultRunRecordsEveryChannelAtItsRate) {
    const double started = WallClockNow();
    StatusHostProcess process({"--seconds", "3", "--quiet", "--record", "run.csv"}, folder.Path());
    ASSERT_EQ(process.Wait(), 0) << process.Stderr();
    const double ended = WallClockNow();
    std::vector<std::string> errors;
    const auto samples = ParseCsvRecording(ReadFile(folder.File("run.csv")), errors);
    EXPECT_TRUE(errors.empty()) << errors.front();
    const auto channels = ByChannel(samples);
    ASSERT_EQ(channels.size(), 6u);
    const uint64_t memTotal = MemTotalMb();
    const uint64_t diskTotal = DiskTotalMb(folder.Path());

    struct Expected {
        uint32_t id;
        const char* unit;
        double rate;
        size_t minimumCount;
    };
    // The first values come about a second after the start: about two seconds of data.
    const Expected expected[] = {{1, "%", 10, 6}, {2, "MB", 1, 1}, {3, "MB", 1, 1},
                                 {4, "%", 2, 2},  {5, "MB", 2, 2}, {6, "threads", 2, 2}};
    for (const Expected& e : expected) {
        SCOPED_TRACE("channel " + std::to_string(e.id));
        ASSERT_TRUE(channels.count(e.id));
        const auto& series = channels.at(e.id);
        EXPECT_GE(series.size(), e.minimumCount);
        EXPECT_LE(series.size(), static_cast<size_t>(e.rate * 3) + 2);
        if (series.size() >= 3) {
            EXPECT_LE(RateOf(series), e.rate * 1.25);
            EXPECT_GE(RateOf(series), e.rate * 0.4);
        }
        for (const RecordedSample& sample : series) {
            EXPECT_EQ(sample.unit, e.unit);
            EXPECT_GE(sample.time, started - 1.0);
            EXPECT_LE(sample.time, ended + 1.0);
            ASSERT_TRUE(sample.value) << "status-host watches itself: it is running";
            const int64_t value = *sample.value;
            switch (e.id) {
            case 1:
            case 4:
                EXPECT_GE(value, 0);
                EXPECT_LE(value, 100);
                break;
            case 2:
            case 5:
                EXPECT_GT(value, 0);
                EXPECT_LE(static_cast<uint64_t>(value), memTotal);
                break;
            case 3: EXPECT_LE(static_cast<uint64_t>(value), diskTotal); break;
            case 6: EXPECT_GE(value, 1); break;
            }
        }
    }
}

// Ctrl-C, SIGTERM and SIGHUP (a closed terminal) end a run in order: exit
// code 0, a complete recording whose every line is whole, the summary's count
// matches the file, the chart is written and the private folder is gone.
TEST_F(StatusHostRun, StopSignalLeavesACompleteRecording) {
    const struct {
        int signal;
        const char* reason;
    } cases[] = {
        {SIGINT, "stopped by Ctrl-C"}, {SIGTERM, "stopped by SIGTERM"}, {SIGHUP, "stopped by SIGHUP"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        test_support::TempFolder tmp;
        test_support::ScopedEnv tmpdir("TMPDIR", tmp.Path());
        const std::string recording = folder.File(std::to_string(c.signal) + ".jsonl");
        const std::string chart = folder.File(std::to_string(c.signal) + ".svg");
        StatusHostProcess process({"--quiet", "--record", recording, "--chart", chart}, folder.Path());
        const bool recorded = test_support::WaitUntil(
            [&] { return SplitLines(ReadFile(recording)).size() >= 12; }, std::chrono::seconds(30));
        ASSERT_TRUE(recorded) << process.Stderr();
        EXPECT_FALSE(std::filesystem::is_empty(tmp.Path()));  // the run's private folder
        process.Signal(c.signal);
        ASSERT_EQ(process.Wait(), 0) << process.Stderr();
        std::vector<std::string> errors;
        const auto samples = ParseJsonLinesRecording(ReadFile(recording), errors);
        EXPECT_TRUE(errors.empty()) << errors.front();
        EXPECT_GE(samples.size(), 12u);
        std::smatch match;
        const std::string summary = process.Stdout();
        ASSERT_TRUE(std::regex_search(summary, match, std::regex("recorded (\\d+)"))) << summary;
        EXPECT_EQ(std::stoul(match[1]), samples.size());
        EXPECT_THAT(summary, HasSubstr(c.reason));
        EXPECT_THAT(ReadFile(chart), HasSubstr("</svg>"));
        EXPECT_TRUE(std::filesystem::is_empty(tmp.Path()));
    }
}

// --print-config writes the built-in configuration as a file that runs as
// it is; --watch adds a process module of three channels per name, to the
// printed file and to a run; neither goes with --config.
TEST_F(StatusHostRun, PrintConfigAndWatchExtendTheBuiltInConfiguration) {
    const std::string printed = folder.File("printed.xml");
    StatusHostProcess print({"--print-config", "--watch", "no-such-program"}, folder.Path(), printed);
    ASSERT_EQ(print.Wait(), 0) << print.Stderr();
    EXPECT_THAT(ReadFile(printed), HasSubstr("<parameter name=\"processName\">no-such-program</parameter>"));
    StatusHostProcess check({"check", printed}, folder.Path());
    EXPECT_EQ(check.Wait(), 0);
    EXPECT_THAT(check.Stdout(), HasSubstr("OK: 2 system(s), 9 channel(s)\n")) << check.Stdout();

    const std::string recording = folder.File("watch.csv");
    ASSERT_EQ(RunStatusHost({"--quiet", "--seconds", "2", "--watch", "no-such-program", "--watch", "other",
                             "--record", recording},
                            folder.Path()),
              0);
    std::vector<std::string> errors;
    std::set<unsigned> ids;
    for (const RecordedSample& sample : ParseCsvRecording(ReadFile(recording), errors)) {
        ids.insert(sample.channelId);
    }
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(ids, (std::set<unsigned>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));

    WriteFile(folder.File("own.xml"), ReadFile(printed));
    for (const char* option : {"--watch", "--print-config"}) {
        std::vector<std::string> arguments = {"--config", folder.File("own.xml"), option};
        if (std::string(option) == "--watch") {
            arguments.push_back("nginx");
        }
        StatusHostProcess refused(arguments, folder.Path());
        EXPECT_EQ(refused.Wait(), 2) << option;
        EXPECT_THAT(refused.Stderr(), HasSubstr("works on the built-in configuration")) << option;
    }
}

// The private folders that killed runs left behind carry their owner's pid:
// the next run removes those of ended processes, and only real folders of
// this user's with mode 0700 (never a link, another mode, or a live run's).
TEST_F(StatusHostRun, FoldersOfKilledRunsAreRemovedByTheNextRun) {
    test_support::TempFolder tmp;
    test_support::ScopedEnv tmpdir("TMPDIR", tmp.Path());
    StatusHostProcess killed({"--quiet"}, folder.Path());
    const std::string prefix = "status-host." + std::to_string(killed.Pid()) + ".";
    std::filesystem::path killedFolder;
    auto findKilledFolder = [&] {
        for (const auto& entry : std::filesystem::directory_iterator(tmp.Path())) {
            if (entry.path().filename().string().starts_with(prefix)) {
                killedFolder = entry.path();
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(test_support::WaitUntil(findKilledFolder, std::chrono::seconds(30))) << killed.Stderr();
    killed.Signal(SIGKILL);
    ASSERT_EQ(killed.Wait(), 128 + SIGKILL);
    ASSERT_TRUE(std::filesystem::is_directory(killedFolder));

    // Of a pid that has ended too, but not ours to remove.
    const std::string dead = std::to_string(killed.Pid());
    const std::string kept = folder.File("kept");
    std::filesystem::create_directory(kept);
    WriteFile(kept + "/file", "x");
    std::filesystem::create_directory_symlink(kept, tmp.File("status-host." + dead + ".link"));
    std::filesystem::create_directory(tmp.File("status-host." + dead + ".open"));
    std::filesystem::permissions(tmp.File("status-host." + dead + ".open"), std::filesystem::perms(0755));
    // A live process's (this test's) folder.
    const std::string live = tmp.File("status-host." + std::to_string(getpid()) + ".live");
    std::filesystem::create_directory(live);
    std::filesystem::permissions(live, std::filesystem::perms(0700));

    ASSERT_EQ(RunStatusHost({"--quiet", "--seconds", "0.5"}, folder.Path()), 0);
    EXPECT_FALSE(std::filesystem::exists(killedFolder));
    EXPECT_TRUE(std::filesystem::is_symlink(tmp.File("status-host." + dead + ".link")));
    EXPECT_EQ(ReadFile(kept + "/file"), "x");
    EXPECT_TRUE(std::filesystem::is_directory(tmp.File("status-host." + dead + ".open")));
    EXPECT_TRUE(std::filesystem::is_directory(live));
}

// A configuration of the user's is run from a working copy: the file is byte
// for byte as it was, even with the odd quoting that a save would normalise.
TEST_F(StatusHostRun, UserConfigurationIsNeverRewritten) {
    std::string config = SmallConfiguration("status-host");
    std::replace(config.begin(), config.end(), '"', '\'');
    config.replace(config.find("version='1.0'"), 13, "version=\"1.0\"");
    const std::string path = folder.File("mine.xml");
    WriteFile(path, config);
    ASSERT_EQ(RunStatusHost({"--config", path, "--seconds", "2", "--quiet"}, folder.Path()), 0);
    EXPECT_EQ(ReadFile(path), config);

    // --save-config writes the normalised form back on purpose.
    ASSERT_EQ(RunStatusHost({"--config", path, "--seconds", "1", "--quiet", "--save-config"}, folder.Path()),
              0);
    const std::string saved = ReadFile(path);
    EXPECT_NE(saved, config);
    EXPECT_THAT(saved, HasSubstr("id=\"10\""));
    EXPECT_THAT(saved, HasSubstr("<!-- a test configuration -->"));
}

// The chart parses as SVG and holds one series per active channel.
TEST_F(StatusHostRun, ChartIsWellFormedSvgWithOneSeriesPerChannel) {
    WriteFile(folder.File("config.xml"), SmallConfiguration("status-host"));
    ASSERT_EQ(RunStatusHost({"--config", "config.xml", "--seconds", "3", "--quiet", "--chart", "run.svg"},
                            folder.Path()),
              0);
    pugi::xml_document svg;
    const pugi::xml_parse_result parsed = svg.load_file(folder.File("run.svg").c_str());
    ASSERT_TRUE(parsed) << parsed.description();
    const pugi::xml_node root = svg.child("svg");
    ASSERT_TRUE(root);
    EXPECT_STREQ(root.attribute("xmlns").value(), "http://www.w3.org/2000/svg");
    std::multiset<std::string> ids;
    for (const pugi::xpath_node& node : svg.select_nodes("//path[@class='series']")) {
        ids.insert(node.node().attribute("data-channel-id").value());
        EXPECT_NE(std::string(node.node().attribute("d").value()), "") << "a series without points";
    }
    EXPECT_EQ(ids, (std::multiset<std::string>{"10", "11", "20", "21"}));
    // Labelled axes: a clock time under every panel and the unit beside it.
    const std::string text = ReadFile(folder.File("run.svg"));
    EXPECT_TRUE(std::regex_search(text, std::regex(">\\d\\d:\\d\\d:\\d\\d(\\.\\d)?<")));
    EXPECT_THAT(text, HasSubstr(">time (UTC)<"));
    EXPECT_THAT(text, HasSubstr(">threads<"));
}

// With a tiny queue the samples that did not fit are counted and reported:
// everything received was either recorded or counted as dropped.
TEST_F(StatusHostRun, FullQueueReportsItsDrops) {
    StatusHostProcess process({"--seconds", "3", "--quiet", "--record", "run.csv", "--queue-capacity", "2"},
                              folder.Path());
    ASSERT_EQ(process.Wait(), 0) << process.Stderr();
    const std::string summary = process.Stdout();
    std::smatch match;
    ASSERT_TRUE(std::regex_search(summary, match,
                                  std::regex("received (\\d+) samples, recorded (\\d+), dropped (\\d+)")))
        << summary;
    const uint64_t received = std::stoull(match[1]);
    const uint64_t recorded = std::stoull(match[2]);
    const uint64_t dropped = std::stoull(match[3]);
    EXPECT_GT(dropped, 0u);
    EXPECT_EQ(recorded + dropped, received);
    EXPECT_THAT(process.Stderr(), HasSubstr("samples were dropped"));
    std::vector<std::string> errors;
    EXPECT_EQ(ParseCsvRecording(ReadFile(folder.File("run.csv")), errors).size(), recorded);
    EXPECT_TRUE(errors.empty());
}

// A recording to standard output is only the recording: what the plug-in
// writes to standard output itself goes to standard error.
TEST_F(StatusHostRun, RecordingToStandardOutputIsNotMixed) {
    WriteFile(folder.File("config.xml"), SmallConfiguration("status-host"));
    StatusHostProcess process({"--config", "config.xml", "--seconds", "2", "--record", "-"}, folder.Path());
    ASSERT_EQ(process.Wait(), 0) << process.Stderr();
    std::vector<std::string> errors;
    const auto samples = ParseCsvRecording(process.Stdout(), errors);
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_FALSE(samples.empty());
    EXPECT_THAT(process.Stderr(), HasSubstr("Summary"));
}

// A watched name that no process has: the live view says "not running", the
// recording has no value, and 255 never shows as its load.
TEST_F(StatusHostRun, EmptyProcessListShowsAsNotRunning) {
    WriteFile(folder.File("config.xml"), SmallConfiguration("no-such-process-b7f3"));
    StatusHostProcess process({"--config", "config.xml", "--seconds", "3", "--record", "run.csv"},
                              folder.Path());
    ASSERT_EQ(process.Wait(), 0) << process.Stderr();
    // Only the process CPU load's own rows: other channels may read 255 or 1255.
    const std::string view = process.Stdout();
    size_t notRunning = 0;
    for (const std::string& line : SplitLines(view)) {
        if (std::regex_search(line, std::regex("^ *20  process cpu "))) {
            EXPECT_THAT(line, Not(HasSubstr("255")));
            notRunning += line.find("not running") != std::string::npos ? 1 : 0;
        }
    }
    EXPECT_GT(notRunning, 0u) << view;
    std::vector<std::string> errors;
    const auto channels = ByChannel(ParseCsvRecording(ReadFile(folder.File("run.csv")), errors));
    ASSERT_TRUE(channels.count(20));
    for (const RecordedSample& sample : channels.at(20)) {
        EXPECT_FALSE(sample.value);
    }
    ASSERT_TRUE(channels.count(21));
    for (const RecordedSample& sample : channels.at(21)) {
        EXPECT_EQ(sample.value, 0);
    }
}

TEST_F(StatusHostRun, AChannelThatCannotBeReadIsMarkedWithTheReason) {
    const std::string config = std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<configuration type=")") + kType +
                               R"(">
  <system type="1" name="test">
    <module type="256" name="general">
      <channel type="258" id="30" name="disk, missing" sampleRate="4">
        <parameter name="diskPath">/no/such/path</parameter>
      </channel>
      <channel type="259" id="31" name="memory, used" sampleRate="4"/>
    </module>
  </system>
</configuration>
)";
    WriteFile(folder.File("config.xml"), config);
    StatusHostProcess process({"--config", "config.xml", "--seconds", "2"}, folder.Path());
    ASSERT_EQ(process.Wait(), 0) << process.Stderr();
    EXPECT_THAT(process.Stderr(),
                HasSubstr("Channel 30: value could not be read: no such path: /no/such/path"));
    // Once the warning has come, the live view and the summary mark that row,
    // and only that one (the first view comes before any sample).
    size_t marked = 0;
    std::string lastRow;
    for (const std::string& line : SplitLines(process.Stdout())) {
        if (std::regex_search(line, std::regex("^ *30  disk, missing "))) {
            marked += line.find("unreadable: no such path") != std::string::npos ? 1 : 0;
            lastRow = line;
        } else {
            EXPECT_THAT(line, Not(HasSubstr("unreadable")));
        }
    }
    EXPECT_THAT(lastRow, HasSubstr("unreadable: no such path")) << "the summary";
    EXPECT_GE(marked, 2u) << "the last live view and the summary\n" << process.Stdout();
}

}  // namespace
}  // namespace status_host_test
