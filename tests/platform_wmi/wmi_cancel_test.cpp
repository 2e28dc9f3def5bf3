// Cancellation: no Indicate after CancelAsyncCall has returned, the status
// report, cancelling from inside Indicate, and the provider's threads ending.
#include "wmi_test_support.h"

#include <dirent.h>

#include <fstream>
#include <string>
#include <thread>

namespace {

using namespace platform::testing;
using namespace std::chrono_literals;

// Threads of this process whose name marks them as the provider's.
int ProviderThreads() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') {
                continue;
            }
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            count += name.rfind("wmi-", 0) == 0 ? 1 : 0;
        }
        closedir(dir);
    }
    return count;
}

class WmiCancelTest : public WmiTest {
protected:
    // A process that keeps starting and ending in the fixture tree.
    void StartChurn() {
        churn_ = std::thread([this] {
            for (int i = 0; !stopChurn_; ++i) {
                tree.AddProcess({.pid = 3000,
                                 .comm = "churn",
                                 .startTime = static_cast<unsigned long long>(i + 1),
                                 .exe = "/bin/churn"});
                std::this_thread::sleep_for(5ms);
                tree.RemoveProcess(3000);
                std::this_thread::sleep_for(5ms);
            }
        });
    }
    void StopChurn() {
        stopChurn_ = true;
        if (churn_.joinable()) {
            churn_.join();
        }
    }
    void TearDown() override {
        StopChurn();
        WmiTest::TearDown();
    }

    FixtureProcfs tree;
    ScopedEnv root{"STATUS_PROCFS_ROOT", tree.Root()};
    std::atomic<bool> stopChurn_{false};
    std::thread churn_;
};

TEST_F(WmiCancelTest, NoIndicateAfterCancelReturnsAndStatusIsReported) {
    RecordingSink sink;
    std::atomic<bool> inside{false};
    sink.onIndicate = [&] {
        inside = true;
        std::this_thread::sleep_for(50ms);  // keeps a delivery in progress while the test cancels
        inside = false;
    };
    // Another subscriber keeps the provider running, so the cancel cannot
    // lean on the provider's threads being joined.
    RecordingSink other;
    ASSERT_EQ(Subscribe(CreationQuery("0.01"), &other), WBEM_S_NO_ERROR);
    ASSERT_EQ(Subscribe(CreationQuery("0.01"), &sink), WBEM_S_NO_ERROR);
    ASSERT_EQ(Subscribe(DeletionQuery("0.01"), &sink), WBEM_S_NO_ERROR);
    StartChurn();
    ASSERT_TRUE(WaitUntil([&] { return inside.load(); }));
    ASSERT_EQ(services->CancelAsyncCall(&sink), WBEM_S_NO_ERROR);
    sink.cancelReturned = true;
    EXPECT_FALSE(inside) << "Cancel returned while Indicate was still running";
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(sink.lateIndicates, 0);
    EXPECT_EQ(sink.refs, 1u);

    const auto statuses = sink.Statuses();
    ASSERT_EQ(statuses.size(), 2u) << "one report per cancelled query";
    for (const auto& [flags, result] : statuses) {
        EXPECT_EQ(flags, WBEM_STATUS_COMPLETE);
        EXPECT_EQ(result, WBEM_E_CALL_CANCELLED);
    }
    EXPECT_GT(other.IndicateCalls(), 0);
    ASSERT_EQ(services->CancelAsyncCall(&other), WBEM_S_NO_ERROR);
}

TEST_F(WmiCancelTest, WithoutSendStatusNoReport) {
    RecordingSink sink;
    ASSERT_EQ(Subscribe(CreationQuery("1"), &sink, 0), WBEM_S_NO_ERROR);
    ASSERT_EQ(services->CancelAsyncCall(&sink), WBEM_S_NO_ERROR);
    EXPECT_TRUE(sink.Statuses().empty());
}

TEST_F(WmiCancelTest, CancelFromInsideIndicate) {
    RecordingSink sink;
    std::atomic<int> cancelResult{1};
    sink.onIndicate = [&] {
        if (cancelResult == 1) {
            cancelResult = services->CancelAsyncCall(&sink);
        }
    };
    ASSERT_EQ(Subscribe(CreationQuery("0.01"), &sink), WBEM_S_NO_ERROR);
    StartChurn();
    ASSERT_TRUE(WaitUntil([&] { return cancelResult != 1; }));
    EXPECT_EQ(cancelResult, WBEM_S_NO_ERROR);
    sink.cancelReturned = true;
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(sink.lateIndicates, 0);
    EXPECT_EQ(sink.IndicateCalls(), 1);
    ASSERT_TRUE(WaitUntil([&] { return sink.refs == 1u; }));
    EXPECT_EQ(sink.Statuses().size(), 1u);
}

TEST_F(WmiCancelTest, OtherHandlersKeepTheirEvents) {
    RecordingSink cancelled, kept;
    ASSERT_EQ(Subscribe(CreationQuery("0.02"), &cancelled), WBEM_S_NO_ERROR);
    ASSERT_EQ(Subscribe(CreationQuery("0.02"), &kept), WBEM_S_NO_ERROR);
    ASSERT_EQ(services->CancelAsyncCall(&cancelled), WBEM_S_NO_ERROR);
    tree.AddProcess({.pid = 3100, .comm = "late", .startTime = 1, .exe = "/bin/late"});
    EXPECT_TRUE(kept.WaitForEvent("__InstanceCreationEvent", "late"));
    EXPECT_TRUE(cancelled.Events().empty());
    ASSERT_EQ(services->CancelAsyncCall(&kept), WBEM_S_NO_ERROR);
}

TEST_F(WmiCancelTest, ThreadsEndWithTheLastSubscription) {
    ASSERT_TRUE(WaitUntil([] { return ProviderThreads() == 0; })) << "threads of an earlier test are left";
    RecordingSink first, second;
    ASSERT_EQ(Subscribe(CreationQuery("1"), &first), WBEM_S_NO_ERROR);
    ASSERT_EQ(Subscribe(DeletionQuery("1"), &second), WBEM_S_NO_ERROR);
    // The poller, which also delivers; a fixture root is never watched through the connector.
    EXPECT_TRUE(WaitUntil([&] { return ProviderThreads() == 1; })) << ProviderThreads();
    ASSERT_EQ(services->CancelAsyncCall(&first), WBEM_S_NO_ERROR);
    EXPECT_EQ(ProviderThreads(), 1) << "a subscription is still active";
    ASSERT_EQ(services->CancelAsyncCall(&second), WBEM_S_NO_ERROR);
    EXPECT_TRUE(WaitUntil([&] { return ProviderThreads() == 0; })) << ProviderThreads() << " threads left";

    // And they start again for a new subscription.
    ASSERT_EQ(Subscribe(CreationQuery("0.02"), &first), WBEM_S_NO_ERROR);
    tree.AddProcess({.pid = 3200, .comm = "again", .startTime = 1, .exe = "/bin/again"});
    EXPECT_TRUE(first.WaitForEvent("__InstanceCreationEvent", "again"));
    ASSERT_EQ(services->CancelAsyncCall(&first), WBEM_S_NO_ERROR);
}

}  // namespace
