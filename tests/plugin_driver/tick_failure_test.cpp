// A tick of the acquisition thread that fails (here an allocation) loses that
// tick's values and is traced as an error once per run, not once per tick;
// the thread goes on with the next tick.
#include "driver_test_support.h"

#include <driver/acquisition.h>
#include <driver/status_configuration.h>
#include <modules/data_delivery.h>
#include <test_support/failing_allocations.h>
#include <test_support/wait.h>

#include <string>

namespace {

using namespace std::chrono_literals;
using test::SampleLog;

constexpr const WCHAR* kType = WSTR("32514E44-0001-14F7-5354-415455532020");

size_t TickFailureLines(const test::TraceRecorder& trace) {
    size_t lines = 0;
    for (const std::string& text : trace.Texts(rix::TraceLevel::Error)) {
        lines += text.rfind("Acquisition: a tick failed", 0) == 0 ? 1 : 0;
    }
    return lines;
}

TEST(TickFailure, IsTracedOncePerRunAndTheThreadGoesOn) {
    SampleLog::Instance().Reset({{1, 1}});
    SetDataCallback(&SampleLog::Callback);
    test::TempFile file(test::Configuration(test::System(test::Module(256, test::Channel(257, 1, 100)))));
    CStatusConfiguration root;
    ASSERT_EQ(root.Load(file.Wide().c_str(), kType), S_OK);
    test::TraceRecorder trace;
    for (size_t run = 1; run <= 2; ++run) {
        PrepareSystems(root);
        StartSystems(root);
        {
            // A tick allocates; one allocation in sixteen off this thread
            // fails, which leaves the trace of the failure room to be made.
            const auto failing = test_support::FailingAllocations::OnOtherThreads(16);
            EXPECT_TRUE(test_support::WaitUntil([&] { return failing.Failures() >= 3; }, 20s))
                << "run " << run << ": the ticks made too few allocations to fail";
        }
        const size_t before = SampleLog::Instance().Of(1).size();
        EXPECT_TRUE(SampleLog::Instance().WaitFor(
            [&] { return SampleLog::Instance().Of(1).size() > before + 2; }, 20s))
            << "run " << run << ": the thread delivers again once allocations succeed";
        StopSystems(root);
        EXPECT_EQ(TickFailureLines(trace), run) << "run " << run << ":\n"
                                                << trace.Text(rix::TraceLevel::Error);
    }
    root.Clear();
    SetDataCallback(nullptr);
}

}  // namespace
