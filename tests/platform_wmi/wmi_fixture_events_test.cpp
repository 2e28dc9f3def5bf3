// Events found by polling a fixture procfs tree, one situation per test.
#include "wmi_test_support.h"

#include <thread>

namespace {

using namespace platform::testing;
using namespace std::chrono_literals;

class WmiFixtureEventsTest : public WmiTest {
protected:
    void SetUp() override {
        WmiTest::SetUp();
        tree.Put(1, "init", 1, "/sbin/init");
        tree.Put(100, "steady", 50, "/usr/bin/steady");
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
    tree.Put(4242, "worker", 900, "/opt/tools/worker-bin");
    const auto created = sink.WaitForEvent("__InstanceCreationEvent", "worker-bin");
    ASSERT_TRUE(created);
    EXPECT_EQ(created->pid, 4242);
    EXPECT_EQ(created->path, "/opt/tools/worker-bin");

    tree.Remove(4242);
    const auto deleted = sink.WaitForEvent("__InstanceDeletionEvent", "worker-bin");
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->pid, 4242);
    LetScansRun();
    EXPECT_EQ(sink.Events().size(), 2u) << "one event each, nothing about the steady processes";
}

TEST_F(WmiFixtureEventsTest, DeletionCarriesTheNameSeenAtTheStart) {
    SubscribeBoth();
    tree.Put(500, "srv", 77, "/usr/sbin/server-daemon");
    ASSERT_TRUE(sink.WaitForEvent("__InstanceCreationEvent", "server-daemon"));
    tree.RemoveExe(500);  // an ending process loses its executable link first
    LetScansRun();
    tree.Put(500, "srv", 77, "", 'Z');
    const auto deleted = sink.WaitForEvent("__InstanceDeletionEvent", "server-daemon");
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->pid, 500);
    LetScansRun();
    for (const SeenEvent& e : sink.Events())
        EXPECT_NE(e.name, "srv") << e.eventClass;
}

TEST_F(WmiFixtureEventsTest, ExecThatChangesTheNameEndsOneNameAndStartsAnother) {
    SubscribeBoth();
    tree.Put(600, "sh", 300, "/bin/sh");
    ASSERT_TRUE(sink.WaitForEvent("__InstanceCreationEvent", "sh"));
    tree.Put(600, "payload", 300, "/usr/bin/payload");  // same pid and start time
    const auto ended = sink.WaitForEvent("__InstanceDeletionEvent", "sh");
    const auto started = sink.WaitForEvent("__InstanceCreationEvent", "payload");
    ASSERT_TRUE(ended);
    ASSERT_TRUE(started);
    EXPECT_EQ(ended->pid, 600);
    EXPECT_EQ(started->pid, 600);
}

TEST_F(WmiFixtureEventsTest, ReusedPidIsANewProcess) {
    SubscribeBoth();
    tree.Put(700, "job", 10, "/usr/bin/job");
    ASSERT_TRUE(sink.WaitForEvent("__InstanceCreationEvent", "job"));
    tree.Put(700, "job", 11, "/usr/bin/job");  // another start time under the same pid
    ASSERT_TRUE(sink.WaitForEvent("__InstanceDeletionEvent", "job"));
    ASSERT_TRUE(WaitUntil([&] {
        int creations = 0;
        for (const SeenEvent& e : sink.Events())
            creations += e.eventClass == "__InstanceCreationEvent" ? 1 : 0;
        return creations == 2;
    }));
}

TEST_F(WmiFixtureEventsTest, ProcessWithoutReadableExecutableIsNamedByItsStatName) {
    SubscribeBoth();
    tree.Put(800, "kworker/0:1", 5, "");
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
                if (!process)
                    continue;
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
    tree.Put(900, "probe", 1, "/x/probe");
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
