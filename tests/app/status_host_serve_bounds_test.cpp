// status-host --serve under clients and limits that a server meets in the
// field: a flood of connections at a low descriptor limit, and too few tasks
// or too little address space for its thread.
#include "served_status_host.h"
#include "status_host_process.h"

#include <test_support/child_process.h>
#include <test_support/temp_folder.h>
#include <test_support/wait.h>

#include <rix/unique_fd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using ::testing::HasSubstr;
using ::testing::Not;

namespace status_host_test {
namespace {

using test_support::ChildOptions;
using test_support::ChildProcess;
using test_support::TempFolder;

// status-host with `limits` set by the shell first (ulimit, a cgroup) and
// --serve on a free loopback port.
ChildProcess StartLimited(const TempFolder& folder, const std::string& limits,
                          const std::vector<std::string>& arguments) {
    ChildOptions options;
    options.arguments = {"/bin/sh",        "-c",      limits + "; exec \"$0\" \"$@\"",
                         StatusHostPath(), "--serve", "127.0.0.1:0"};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.workingFolder = folder.Path().string();
    options.stdoutPath = folder.File("stdout.txt");
    options.stderrPath = folder.File("stderr.txt");
    return ChildProcess(options);
}

// A client that keeps `count` idle connections open, opening a new one for
// each that the server closes, until it is destroyed.
class ConnectionFlood {
public:
    ConnectionFlood(int port, size_t count) : sockets_(count) {
        thread_ = std::thread([this, port] {
            while (!stop_.load()) {
                for (rix::UniqueFd& socket : sockets_) {
                    if (!socket.Valid() || ClosedByPeer(socket.Get())) {
                        socket = rix::UniqueFd(ConnectLoopback(port));
                        opened_.fetch_add(1);
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    ~ConnectionFlood() {
        stop_.store(true);
        thread_.join();
    }
    size_t Opened() const { return opened_.load(); }

private:
    std::vector<rix::UniqueFd> sockets_;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> opened_{0};
    std::thread thread_;
};

// The samples of the summary row whose channel name is `channel`.
long SummarySamples(const std::string& summary, const std::string& channel) {
    std::smatch found;
    const std::regex row("\\n *\\d+  " + channel + " +\\S+ +\\S+ +\\S+ +\\S+ +(\\d+) ");
    return std::regex_search(summary, found, row) ? std::stol(found[1]) : -1;
}

// At `ulimit -n 40`, 300 connections held open against the server leave the
// acquisition its descriptors: every channel keeps delivering readable values,
// and scrapes are answered meanwhile.
TEST(StatusHostServeBounds, AConnectionFloodLeavesTheAcquisitionItsDescriptors) {
    TempFolder folder;
    ChildProcess host = StartLimited(folder, "ulimit -n 40", {"--seconds", "5", "--quiet"});
    int port = 0;
    ASSERT_TRUE(test_support::WaitUntil([&] {
        port = PortAfter(ReadFile(folder.File("stderr.txt")), "serving metrics at http://");
        return port > 0;
    })) << ReadFile(folder.File("stderr.txt"));
    int answered = 0;
    int scrapes = 0;
    {
        ConnectionFlood flood(port, 300);
        ASSERT_TRUE(test_support::WaitUntil([&] { return flood.Opened() >= 300; }));
        while (host.Running()) {
            const std::optional<HttpAnswer> scrape = HttpGet(port, "/metrics");
            answered += scrape && scrape->status == 200 ? 1 : 0;
            ++scrapes;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    }
    EXPECT_EQ(host.Wait(), 0) << ReadFile(folder.File("stderr.txt"));
    EXPECT_GT(answered, 0) << "no scrape was answered during the flood";
    std::cout << "[   INFO   ] " << answered << " of " << scrapes << " scrapes answered during the flood\n";
    const std::string out = ReadFile(folder.File("stdout.txt")) + ReadFile(folder.File("stderr.txt"));
    EXPECT_THAT(out, Not(HasSubstr("open files")));
    EXPECT_THAT(out, Not(HasSubstr("unreadable")));
    for (const char* channel :
         {"CPU load", "threads of status-host processes", "working set of status-host processes"}) {
        EXPECT_GT(SummarySamples(out, channel), 0) << channel << "\n" << out;
    }
}

// A pids cgroup of its own, when this user may make one (cgroup v2 with the
// pids controller, or the v1 pids hierarchy); removed with the object.
class TaskLimit {
public:
    TaskLimit() {
        for (const char* root : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified", "/sys/fs/cgroup/pids"}) {
            const std::filesystem::path folder =
                std::filesystem::path(root) / ("status-serve-test-" + std::to_string(::getpid()));
            std::error_code error;
            if (!std::filesystem::create_directory(folder, error)) {
                continue;
            }
            if (std::filesystem::exists(folder / "pids.max")) {
                folder_ = folder;
                return;
            }
            std::filesystem::remove(folder, error);
        }
    }
    ~TaskLimit() {
        if (!folder_.empty()) {
            std::error_code error;
            std::filesystem::remove(folder_, error);
        }
    }
    bool Usable() const { return !folder_.empty(); }
    bool SetMax(int tasks) const {
        std::ofstream(folder_ / "pids.max") << tasks;
        return ReadFile((folder_ / "pids.max").string()) == std::to_string(tasks) + "\n";
    }
    // The shell command that moves the shell into the cgroup.
    std::string Enter() const { return "echo $$ > " + (folder_ / "cgroup.procs").string(); }

private:
    std::filesystem::path folder_;
};

// Too few tasks or too little address space: status-host never hangs or
// aborts. When the server's thread cannot start, that is one line and the
// serve exit code (6); what fails later is named by the run.
TEST(StatusHostServeBounds, NoThreadForTheServerIsOneLineAndItsExitCode) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's runtime needs address space and a thread of its own beyond these limits";
#endif
    struct Case {
        std::string what;
        int tasks;  // 0: no cgroup
        std::string limits;
        bool serverFails;  // certainly; otherwise it may or may not
    };
    std::vector<Case> cases = {
        {"ulimit -v 35 MB", 0, "ulimit -v 35840", false},
        {"ulimit -v 48 MB", 0, "ulimit -v 49152", false},
        {"ulimit -v 62 MB", 0, "ulimit -v 63488", false},
    };
    TaskLimit taskLimit;
    if (taskLimit.Usable()) {
        // One task is status-host's main thread alone.
        for (const int tasks : {1, 2, 6, 8}) {
            cases.push_back({"pids.max " + std::to_string(tasks), tasks, taskLimit.Enter(), tasks == 1});
        }
    } else {
        std::cout << "[   INFO   ] no pids cgroup can be made here: the task limits are not tried\n";
    }
    for (const Case& c : cases) {
        if (c.tasks > 0) {
            ASSERT_TRUE(taskLimit.SetMax(c.tasks)) << c.what;
        }
        TempFolder folder;
        ChildProcess host = StartLimited(folder, c.limits, {"--seconds", "1", "--quiet"});
        const int status = host.Wait(std::chrono::seconds(60));
        const std::string err = ReadFile(folder.File("stderr.txt"));
        ASSERT_NE(status, -1) << c.what << ": status-host hangs\n" << err;
        EXPECT_LT(status, 128) << c.what << ": status-host was ended by a signal\n" << err;
        const bool serverFailed = err.find("cannot serve metrics") != std::string::npos;
        if (c.serverFails) {
            EXPECT_TRUE(serverFailed) << c.what << "\n" << err;
        }
        if (serverFailed) {
            EXPECT_EQ(status, 6) << c.what;
            EXPECT_EQ(SplitLines(err).size(), 1u) << c.what << "\n" << err;
            EXPECT_THAT(err, HasSubstr("cannot start the server's thread")) << c.what;
        } else if (status != 0) {
            EXPECT_THAT(err, HasSubstr("status-host: ")) << c.what << ": a failure without its reason";
        }
    }
}

}  // namespace
}  // namespace status_host_test
