#include <test_support/leak_check.h>

#if STATUS_TEST_LEAK_COUNTERS

#include <test_support/wait.h>

#include <platform/com_diagnostics.h>
#include <platform/handle_diagnostics.h>

#include <memory>

namespace test_support {

namespace {

struct LiveCounts {
    long handles = 0;
    long comObjects = 0;
    long bstrs = 0;
    bool operator==(const LiveCounts&) const = default;
};

LiveCounts CountLive() {
    return {static_cast<long>(PlatformLiveHandleCount()), platform::diagnostics::LiveComObjects(),
            platform::diagnostics::LiveBstrs()};
}

long (*processWideRecord)() = nullptr;
bool processWideRecordExists = false;

class LeakCheck : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        before_ = CountLive();
        recordBefore_ = processWideRecordExists ? processWideRecord() : 0;
    }

    // Runs after the fixture is gone but while failures still count for the
    // test. Delivery threads may drop their last references a moment after a
    // call returns, so the counts get (generously) long to settle.
    void OnTestEnd(const ::testing::TestInfo&) override {
        LiveCounts expected = before_;
        if (processWideRecord != nullptr) {
            // Made by this test or just now, its objects stay; ExitDriver
            // releases them and a later run connects again, so what the
            // record holds now is what it may hold.
            processWideRecordExists = true;
            expected.comObjects += processWideRecord() - recordBefore_;
        }
        WaitUntil([&] { return CountLive() == expected; }, std::chrono::seconds(10));
        const LiveCounts after = CountLive();
        EXPECT_EQ(after.handles, expected.handles) << "platform handles (processes, snapshots) leaked";
        EXPECT_EQ(after.comObjects, expected.comObjects) << "COM objects of the runtime leaked";
        EXPECT_EQ(after.bstrs, expected.bstrs) << "BSTRs leaked";
    }

    LiveCounts before_;
    long recordBefore_ = 0;
};

}  // namespace

void InstallLeakCheck(::testing::TestEventListeners& listeners) {
    // Listeners hear of a test's end in reverse order, so this one reports
    // before the printer writes the test's verdict.
    listeners.Append(new LeakCheck);
}

void RegisterProcessWideRecord(long (*ensureAndCount)()) {
    processWideRecord = ensureAndCount;
}

}  // namespace test_support

#else

namespace test_support {

void InstallLeakCheck(::testing::TestEventListeners&) {}
void RegisterProcessWideRecord(long (*)()) {}

}  // namespace test_support

#endif
