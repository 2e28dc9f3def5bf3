// Runs the built status-host as a child process for end-to-end tests: its
// standard output and error go to files, and the test waits with generous
// polling limits (the machine may be loaded).
#pragma once

#include <test_support/child_process.h>
#include <test_support/temp_folder.h>
#include <test_support/wait.h>

#include <chrono>
#include <string>
#include <vector>

namespace status_host_test {

using test_support::ReadFile;
using test_support::WriteFile;

std::string StatusHostPath();
std::vector<std::string> SplitLines(const std::string& text);

class StatusHostProcess {
public:
    // Starts status-host with `arguments` in `workingFolder`; its output goes
    // to stdout.txt (or `stdoutPath`) and stderr.txt there.
    StatusHostProcess(const std::vector<std::string>& arguments, const std::string& workingFolder,
                      const std::string& stdoutPath = "");

    void Signal(int signal) { child_.Signal(signal); }
    pid_t Pid() const { return child_.Pid(); }
    // Exit status, or -1 when it did not end within `limit` (or was killed by a
    // signal: then 128 + signal).
    int Wait(std::chrono::seconds limit = std::chrono::seconds(60)) { return child_.Wait(limit); }
    bool Running() { return child_.Running(); }

    std::string Stdout() const { return ReadFile(folder_ + "/stdout.txt"); }
    std::string Stderr() const { return ReadFile(folder_ + "/stderr.txt"); }

private:
    std::string folder_;
    test_support::ChildProcess child_;  // killed when it still runs
};

// Runs to the end and returns the exit status.
int RunStatusHost(const std::vector<std::string>& arguments, const std::string& workingFolder);

}  // namespace status_host_test
