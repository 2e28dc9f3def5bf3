// Events found by polling a fixture procfs tree, one situation per test.
#include "wmi_test_support.h"

#include <atomic>
#include <new>
#include <thread>

namespace {

using namespace platform::testing;
using namespace std::chrono_literals;

class WmiFixtureEventsTest : public WmiTest {
protected:
    void SetUp() override {
        WmiTest::SetUp();
        tree.AddProcess({.pid = 1, .comm = "init", .startTime = 1, .exe = "/sbin/init"});
        tree.AddProcess({.pid = 100, .comm = "steady", .startTime = 50, .exe = "/usr/bin/steady"});
    }
    void TearDown() override {
        if (subscribed) {
            EXPECT_EQ(services->CancelAsyncCall(&sink), WBEM_S_NO_ERROR);
        }
        WmiTest::TearDown();
    }
    void SubscribeBoth() {
        ASSERT_EQ(Subscribe(CreationQuery("0.05"), &sink), WBEM_S_NO_ERROR);
        ASSERT_EQ(Subscribe(DeletionQuery("0.05"), &sink), WBEM_S_NO_ERROR);
        subscribed = true;
    }
    // Several scans, so that a missing event would have been found by now.
    static void LetScansRun() { std::this_thread::sleep_for(400ms); }

    FixtureProcfs tree;
    ScopedEnv root{"STATUS_PROCFS_ROOT", tree.Root()};
    RecordingSink sink;
    bool subscribed = false;
};

TEST_F(WmiFixtureEventsTest, ExistingProcessesAreNotReported) {
    SubscribeBoth();
    LetScansRun();
    EXPECT_TRUE(sink.Events().empty());
}

TEST_F(WmiFixtureEventsTest, CreationAndDeletionCarryTheProcess) {
    SubscribeBoth();
    tree.AddProcess({.pid = 4242, .comm = "worker", .startTime = 900, .exe = "/opt/tools/worker-bin"});
    const auto created = sink.WaitForEvent("__InstanceCreationEvent", "worker-bin");
    ASSERT_TRUE(created);
    EXPECT_EQ(created->pid, 4242);
    EXPECT_EQ(created->path, "/opt/tools/worker-bin");

    tree.RemoveProcess(4242);
    const auto deleted = sink.WaitForEvent("__InstanceDeletionEvent", "worker-bin");
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->pid, 4242);
    LetScansRun();
    EXPECT_EQ(sink.Events().size(), 2u) << "one event each, nothing about the steady processes";
}

// A sink that throws (out of memory, a mutex that cannot be taken) must not
// end the provider's delivery thread, and with it the process: later events
// still arrive, and the cancel that waits for running calls returns.
TEST_F(WmiFixtureEventsTest, ASinkThatThrowsStillGetsLaterEventsAndCanBeCancelled) {
    std::atomic<bool> throwNext{true};
    sink.onIndicate = [&] {
        if (throwNext.exchange(false)) {
            throw std::bad_alloc();
        }
    };
    SubscribeBoth();
    tree.AddProcess({.pid = 4242, .comm = "first", .startTime = 900, .exe = "/opt/tools/first-bin"});
    ASSERT_TRUE(sink.WaitForEvent("__InstanceCreationEvent", "first-bin"));
    ASSERT_TRUE(WaitUntil([&] { return !throwNext.load(); }));
    tree.AddProcess({.pid = 4243, .comm = "second", .startTime = 901, .exe = "/opt/tools/second-bin"});
    EXPECT_TRUE(sink.WaitForEvent("__InstanceCreationEvent", "second-bin"))
        << "the delivery thread ended with the exception";
}

TEST_F(WmiFixtureEventsTest, DeletionCarriesTheNameSeenAtTheStart) {
    SubscribeBoth();
    tree.AddProcess({.pid = 500, .comm = "srv", .startTime = 77, .exe = "/usr/sbin/server-daemon"});
    ASSERT_TRUE(sink.WaitForEvent("__InstanceCreationEvent", "server-daemon"));
    tree.RemoveExe(500);  // an ending process loses its executable link first
    LetScansRun();
    tree.AddProcess({.pid = 500, .comm = "srv", .startTime = 77, .state = 'Z', .exe = std::nullopt});
    const auto deleted = sink.WaitForEvent("__InstanceDeletionEvent", "server-daemon");
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->pid, 500);
    LetScansRun();
    for (const SeenEvent& e : sink.Events()) {
        EXPECT_NE(e.name, "srv") << e.eventClass;
    }
}

TEST_F(WmiFixtureEventsTest, ExecThatChangesTheNameEndsOneNameAndStartsAnother) {
    SubscribeBoth();
    tree.AddProcess({.pid = 600, .comm = "sh", .startTime = 300, .exe = "/bin/sh"});
    ASSERT_TRUE(sink.WaitForEvent("__InstanceCreationEvent", "sh"));
    tree.AddProcess({.pid = 600,
                     .comm = "payload",
                     .startTime = 300,
                     .exe = "/usr/bin/payload"});  // same pid and start time
    const auto ended = sink.WaitForEvent("__InstanceDeletionEvent", "sh");
    const auto started = sink.WaitForEvent("__InstanceCreationEvent", "payload");
    ASSERT_TRUE(ended);
    ASSERT_TRUE(started);
    EXPECT_EQ(ended->pid, 600);
    EXPECT_EQ(started->pid, 600);
}

TEST_F(WmiFixtureEventsTest, ReusedPidIsANewProcess) {
    SubscribeBoth();
    tree.AddProcess({.pid = 700, .comm = "job", .startTime = 10, .exe = "/usr/bin/job"});
    ASSERT_TRUE(sink.WaitForEvent("__InstanceCreationEvent", "job"));
    tree.AddProcess({.pid = 700,
                     .comm = "job",
                     .startTime = 11,
                     .exe = "/usr/bin/job"});  // another start time under the same pid
    ASSERT_TRUE(sink.WaitForEvent("__InstanceDeletionEvent", "job"));
    ASSERT_TRUE(WaitUntil([&] {
        int creations = 0;
        for (const SeenEvent& e : sink.Events()) {
            creations += e.eventClass == "__InstanceCreationEvent" ? 1 : 0;
        }
        return creations == 2;
    }));
}

TEST_F(WmiFixtureEventsTest, ProcessWithoutReadableExecutableIsNamedByItsStatName) {
    SubscribeBoth();
    tree.AddProcess({.pid = 800, .comm = "kworker/0:1", .startTime = 5, .exe = std::nullopt});
    const auto created = sink.WaitForEvent("__InstanceCreationEvent", "kworker/0:1");
    ASSERT_TRUE(created);
    EXPECT_FALSE(created->path) << "ExecutablePath is null, as WMI gives it for processes it cannot read";
}

TEST_F(WmiFixtureEventsTest, EventObjectsAnswerGet) {
    // A sink that inspects the delivered objects themselves.
    class InspectingSink : public RecordingSink {
    public:
        HRESULT STDMETHODCALLTYPE Indicate(LONG count, IWbemClassObject** objects) override {
            for (LONG i = 0; i < count; ++i) {
                platform::unique_variant value;
                CIMTYPE type = 0;
                results.push_back(objects[i]->Get(u"TargetInstance", 0, value.put(), &type, nullptr));
                types.push_back(type);
                results.push_back(objects[i]->Get(u"NoSuchProperty", 0, value.put(), nullptr, nullptr));
                results.push_back(objects[i]->Get(nullptr, 0, value.put(), nullptr, nullptr));
                platform::com_ptr<IWbemClassObject> process;
                // Property names compare without regard to case.
                if (FAILED(objects[i]->Get(u"targetinstance", 0, value.put(), nullptr, nullptr)) ||
                    V_VT(value.get()) != VT_UNKNOWN) {
                    continue;
                }
                V_UNKNOWN(value.get())->QueryInterface(IID_IWbemClassObject, process.put_void());
                if (!process) {
                    continue;
                }
                platform::unique_variant pid;
                results.push_back(process->Get(u"ProcessId", 0, pid.put(), &type, nullptr));
                pidType = V_VT(pid.get());
                types.push_back(type);
            }
            return RecordingSink::Indicate(count, objects);
        }
        std::vector<HRESULT> results;
        std::vector<CIMTYPE> types;
        VARTYPE pidType = VT_EMPTY;
    } inspecting;
    ASSERT_EQ(Subscribe(CreationQuery("0.05"), &inspecting), WBEM_S_NO_ERROR);
    tree.AddProcess({.pid = 900, .comm = "probe", .startTime = 1, .exe = "/x/probe"});
    ASSERT_TRUE(inspecting.WaitForEvent("__InstanceCreationEvent", "probe"));
    ASSERT_EQ(services->CancelAsyncCall(&inspecting), WBEM_S_NO_ERROR);
    ASSERT_EQ(inspecting.results.size(), 4u);
    EXPECT_EQ(inspecting.results[0], WBEM_S_NO_ERROR);
    EXPECT_EQ(inspecting.results[1], WBEM_E_NOT_FOUND);
    EXPECT_EQ(inspecting.results[2], WBEM_E_INVALID_PARAMETER);
    EXPECT_EQ(inspecting.results[3], WBEM_S_NO_ERROR);
    EXPECT_EQ(inspecting.types[0], CIM_OBJECT);
    EXPECT_EQ(inspecting.types[1], CIM_UINT32);
    EXPECT_EQ(inspecting.pidType, VT_I4);
}

TEST_F(WmiFixtureEventsTest, UnlistableRootRefusesTheSubscription) {
    ScopedEnv missing("STATUS_PROCFS_ROOT", tree.Root() + "/does-not-exist");
    EXPECT_EQ(Subscribe(CreationQuery("1"), &sink), WBEM_E_FAILED);
    EXPECT_EQ(sink.refs, 1u);
}

}  // namespace
