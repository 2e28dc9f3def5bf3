// File systems that stop answering while status-host runs: the run still
// ends on time or on a stop signal, the process exits, and what still waits
// for the file system is said on the terminal.
#include "recording_reader.h"
#include "status_host_process.h"

#include <test_support/hung_mount.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <optional>
#include <regex>

#include <signal.h>

namespace status_host_test {
namespace {

using ::testing::HasSubstr;

// True while process `pid` runs (neither gone nor a zombie).
bool ProcessRuns(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return false;
    }
    const size_t end = line.rfind(')');
    return end != std::string::npos && end + 2 < line.size() && line[end + 2] != 'Z';
}

// A disk channel on a mount whose statfs never answers: the other channels
// keep their rate, the run ends after its time, and the process exits while
// the mount still hangs (before, the thread stuck in statfs held it until the
// mount answered; SIGKILL did not help). The helper left waiting is named and
// ends once the mount answers.
TEST(StatusHostHungFileSystem, ADiskChannelOnAHungMountDoesNotHoldTheExit) {
    test_support::TempFolder folder;
    std::optional<StatusHostProcess> process;  // ends after the mount is released
    test_support::HungMount mount;
    if (!mount.Usable()) {
        GTEST_SKIP() << mount.WhyNot();
    }
    WriteFile(folder.File("hung.xml"),
              fmt::format(R"(<configuration type="32514E44-0001-14F7-5354-415455532020">
  <system type="1"><module type="256">
    <channel type="257" id="1" name="cpu" sampleRate="10"/>
    <channel type="260" id="2" name="disk" sampleRate="1"><parameter name="diskPath">{}</parameter></channel>
  </module></system>
</configuration>
)",
                          mount.Path()));
    process.emplace(std::vector<std::string>{"--config", "hung.xml", "--quiet", "--seconds", "2"},
                    folder.Path());
    EXPECT_EQ(process->Wait(std::chrono::seconds(30)), 0) << process->Stderr();
    const std::string errors = process->Stderr();
    const std::regex pending("the free space of " + mount.Path() +
                             " has had no answer for [0-9]+ s: its helper process ([0-9]+) still waits for "
                             "that file system and ends once it answers");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(errors, found, pending)) << errors;
    const int helper = std::stoi(found[1]);
    EXPECT_TRUE(ProcessRuns(helper)) << "the helper waits while the mount hangs";
    mount.Release();
    EXPECT_TRUE(test_support::WaitUntil([&] { return !ProcessRuns(helper); })) << "helper " << helper;
    EXPECT_THAT(process->Stdout(), HasSubstr("unreadable: no answer in time")) << process->Stdout();
}

// A recording on a mount that stops answering writes: SIGTERM still ends the
// run within the writer's bound (before, the stop waited in the write until
// the mount answered), the summary comes, and one line says how many samples
// were not written and which process still waits; the file holds whole
// lines, the ones written before the mount stopped.
TEST(StatusHostHungFileSystem, ARecordingOnAMountThatStopsAnsweringWritesDoesNotHoldTheStop) {
    test_support::TempFolder folder;
    std::optional<StatusHostProcess> process;  // ends after the mount is released
    test_support::HungMount mount(test_support::HungMount::Hangs::WritesWhenTold);
    if (!mount.Usable()) {
        GTEST_SKIP() << mount.WhyNot();
    }
    WriteFile(folder.File("fast.xml"), R"(<configuration type="32514E44-0001-14F7-5354-415455532020">
  <system type="1"><module type="256"><channel type="257" id="1" name="cpu" sampleRate="100"/></module></system>
</configuration>
)");
    const std::string recording = mount.Path() + "/run.csv";
    process.emplace(std::vector<std::string>{"--config", "fast.xml", "--quiet", "--record", recording},
                    folder.Path());
    ASSERT_TRUE(test_support::WaitUntil([&] { return SplitLines(ReadFile(recording)).size() > 2; }))
        << process->Stderr();
    mount.StopAnsweringWrites();
    ASSERT_TRUE(test_support::WaitUntil([&] { return mount.HoldsAWrite(); })) << process->Stderr();
    process->Signal(SIGTERM);
    EXPECT_EQ(process->Wait(std::chrono::seconds(30)), 5) << process->Stderr();
    const std::string errors = process->Stderr();
    const std::regex notWritten("status-host: the recording is incomplete: " + recording +
                                ": the file system has not answered a write within 5 s of the stop: "
                                "([0-9]+) samples were not written \\(writer process ([0-9]+) still waits "
                                "for it and ends once it answers\\)");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(errors, found, notWritten)) << errors;
    EXPECT_GT(std::stoul(found[1]), 0u);
    const int writer = std::stoi(found[2]);
    EXPECT_TRUE(ProcessRuns(writer)) << "the writer waits while the mount hangs";
    EXPECT_THAT(process->Stdout(), HasSubstr("stopped by SIGTERM"));
    std::vector<std::string> problems;
    const std::string content = ReadFile(recording);
    EXPECT_FALSE(ParseCsvRecording(content, problems).empty());
    EXPECT_TRUE(problems.empty()) << problems.front();
    mount.Release();
    EXPECT_TRUE(test_support::WaitUntil([&] { return !ProcessRuns(writer); })) << "writer " << writer;
}

}  // namespace
}  // namespace status_host_test
