// The per-name process count that --serve serves, against a walk of /proc at
// the same moment: only the test's own children carry the name.
#include "metrics/prometheus_exporter.h"

#include <test_support/child_process.h>
#include <test_support/wait.h>

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using test_support::ChildProcess;

// Processes whose executable's file name is `name`, from their exe links.
uint32_t ProcfsCount(const std::string& name) {
    uint32_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::error_code error;
        const std::filesystem::path exe = std::filesystem::read_symlink(entry.path() / "exe", error);
        count += !error && exe.filename() == name ? 1 : 0;
    }
    return count;
}

char ProcessState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
}

TEST(ProcessCount, CountsTheRunningProcessesOfEachName) {
    const test_support::ProgramCopy copy(test_support::TestChildPath(), "count-");
    std::vector<ChildProcess> children;
    for (int i = 0; i < 3; ++i) {
        children.push_back(test_support::StartTestChild(copy.Path(), 1, false));
    }
    const std::vector<std::string> names = {copy.Name(), "no process has this name", copy.Name()};
    auto counts = status_host::CountProcessesNamed(names);
    ASSERT_TRUE(counts);
    EXPECT_EQ(*counts, (std::vector<uint32_t>{3, 0, 3}));
    EXPECT_EQ((*counts)[0], ProcfsCount(copy.Name()));

    // One ends: it is counted no more, also while it waits as a zombie to be reaped.
    const pid_t ended = children.back().Pid();
    ::kill(ended, SIGKILL);
    test_support::WaitUntil([&] { return ProcessState(ended) == 'Z'; }, std::chrono::seconds(30));
    ASSERT_EQ(ProcessState(ended), 'Z');
    counts = status_host::CountProcessesNamed({copy.Name()});
    ASSERT_TRUE(counts);
    EXPECT_EQ(*counts, std::vector<uint32_t>{2});
    EXPECT_EQ((*counts)[0], ProcfsCount(copy.Name()));
}

}  // namespace
