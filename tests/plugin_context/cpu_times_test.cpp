// The CPU-time snapshot: how updates shift the latest reading into the
// previous one, and relations that every reading of the live machine keeps.
#include "com_test_support.h"

#include <context/status_context.h>

namespace {

class CpuTimes : public ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        context = CStatusContext::CreateUnshared();
    }
    void TearDown() override {
        context.reset();
        ComTest::TearDown();
    }
    std::unique_ptr<CStatusContext, StatusContextDeleter> context;
};

TEST_F(CpuTimes, EachUpdateMovesTheLatestReadingIntoThePreviousOne) {
    CpuTimeSnapshot snapshot;
    EXPECT_EQ(snapshot.idleTime, 0u);
    EXPECT_EQ(snapshot.prevIdleTime, 0u);
    EXPECT_EQ(snapshot.totalTime, 0u);
    EXPECT_EQ(snapshot.prevTotalTime, 0u);

    context->UpdateCpuTimes(snapshot);
    EXPECT_EQ(snapshot.prevIdleTime, 0u);
    EXPECT_EQ(snapshot.prevTotalTime, 0u);
    EXPECT_GT(snapshot.totalTime, 0u);
    const CpuTimeSnapshot first = snapshot;

    context->UpdateCpuTimes(snapshot);
    EXPECT_EQ(snapshot.prevIdleTime, first.idleTime);
    EXPECT_EQ(snapshot.prevTotalTime, first.totalTime);
}

// Idle time is counted inside the kernel time, so no reading can show more
// idle than total time.
TEST_F(CpuTimes, IdleIsPartOfTheTotalInEveryReading) {
    CpuTimeSnapshot snapshot;
    for (int i = 0; i < 50; ++i) {
        context->UpdateCpuTimes(snapshot);
        EXPECT_LE(snapshot.idleTime, snapshot.totalTime);
    }
}

TEST_F(CpuTimes, SnapshotsOfSeveralOwnersAreIndependent) {
    CpuTimeSnapshot a;
    CpuTimeSnapshot b;
    context->UpdateCpuTimes(a);
    context->UpdateCpuTimes(a);
    context->UpdateCpuTimes(b);
    EXPECT_EQ(b.prevTotalTime, 0u) << "updating one snapshot must not touch another";
    EXPECT_NE(a.prevTotalTime, 0u);
}

}  // namespace
