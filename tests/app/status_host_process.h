// Runs the built status-host as a child process for end-to-end tests: its
// standard output and error go to files, and the test waits with generous
// polling limits (the machine may be loaded).
#pragma once

#include <chrono>
#include <thread>
#include <string>
#include <vector>

namespace status_host_test {

std::string StatusHostPath();
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
std::vector<std::string> SplitLines(const std::string& text);

// A private scratch folder, removed with its contents.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

class StatusHostProcess {
public:
    // Starts status-host with `arguments` in `workingFolder`; its output goes
    // to stdout.txt (or `stdoutPath`) and stderr.txt there.
    StatusHostProcess(const std::vector<std::string>& arguments, const std::string& workingFolder,
                      const std::string& stdoutPath = "");
    ~StatusHostProcess();  // kills a child that is still running
    StatusHostProcess(const StatusHostProcess&) = delete;
    StatusHostProcess& operator=(const StatusHostProcess&) = delete;

    void Signal(int signal);
    // Exit status, or -1 when it did not end within `limit` (or was killed by a
    // signal: then 128 + signal).
    int Wait(std::chrono::seconds limit = std::chrono::seconds(60));
    bool Running();

    std::string Stdout() const { return ReadFile(folder_ + "/stdout.txt"); }
    std::string Stderr() const { return ReadFile(folder_ + "/stderr.txt"); }

private:
    std::string folder_;
    int pid_ = -1;
    int status_ = -1;
};

// Runs to the end and returns the exit status.
int RunStatusHost(const std::vector<std::string>& arguments, const std::string& workingFolder);

// Polls `condition` every 50 ms until it holds or `limit` passes.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

}  // namespace status_host_test
