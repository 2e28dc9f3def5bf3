// File systems that stop answering while status-host runs: the run still
// ends on time or on a stop signal, the process exits, and what still waits
// for the file system is said on the terminal.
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

}  // namespace
}  // namespace status_host_test
