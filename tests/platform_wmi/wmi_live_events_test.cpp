// Events for a child process of the test on the live machine, found by polling
// and by the kernel's process connector.
#include "wmi_test_support.h"

#include <platform/com_diagnostics.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

extern char** environ;

namespace {

using namespace platform::testing;
using namespace std::chrono_literals;

// A copy of sleep under a name no other process has, so its events are its own.
class ProbeProgram {
public:
    ProbeProgram() {
        static std::atomic<int> counter{0};
        name_ = "wmi-probe-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        dir_ = std::filesystem::temp_directory_path() / (name_ + ".d");
        std::filesystem::create_directories(dir_);
        path_ = dir_ / name_;
        std::filesystem::copy_file("/bin/sleep", path_);
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
    }
    ~ProbeProgram() {
        Stop();
        std::filesystem::remove_all(dir_);
    }
    pid_t Start() {
        const std::string program = path_.string();
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("60"), nullptr};
        if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, environ) != 0)
            pid_ = -1;
        return pid_;
    }
    void Stop() {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    const std::string& Name() const { return name_; }
    std::string Path() const { return path_.string(); }

private:
    std::string name_;
    std::filesystem::path dir_, path_;
    pid_t pid_ = -1;
};

class WmiLiveEventsTest : public WmiTest {
protected:
    // Subscribes to both kinds, starts and ends the probe, and checks both events.
    void ExpectEventsForChild(const std::string& within) {
        RecordingSink sink;
        ASSERT_EQ(Subscribe(CreationQuery(within), &sink), WBEM_S_NO_ERROR);
        ASSERT_EQ(Subscribe(DeletionQuery(within), &sink), WBEM_S_NO_ERROR);
        ProbeProgram probe;
        const pid_t pid = probe.Start();
        ASSERT_GT(pid, 0);

        const auto created = sink.WaitForEvent("__InstanceCreationEvent", probe.Name());
        ASSERT_TRUE(created) << "no creation event for " << probe.Name();
        EXPECT_EQ(created->pid, pid);
        EXPECT_EQ(created->path, probe.Path());

        probe.Stop();
        const auto deleted = sink.WaitForEvent("__InstanceDeletionEvent", probe.Name());
        ASSERT_TRUE(deleted) << "no deletion event for " << probe.Name();
        EXPECT_EQ(deleted->pid, pid);
        EXPECT_EQ(services->CancelAsyncCall(&sink), WBEM_S_NO_ERROR);
    }
};

TEST_F(WmiLiveEventsTest, ChildProcessByPolling) {
    ScopedEnv polling("STATUS_WMI_NO_NETLINK", "1");
    ExpectEventsForChild("1");
}

TEST_F(WmiLiveEventsTest, ChildProcessByProcessConnector) {
    if (!platform::diagnostics::ProcessConnectorUsable()) {
        GTEST_SKIP() << "the process connector needs CAP_NET_ADMIN";
    }
    // Polling once an hour could not deliver within the wait: these events come from the connector.
    ExpectEventsForChild("3600");
}

}  // namespace
