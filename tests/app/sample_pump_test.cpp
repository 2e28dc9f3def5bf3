// The thread that takes the samples: a failure on it (out of memory) ends
// it and says so, instead of ending the program.
#include "channel_outline.h"
#include "run/sample_pump.h"

#include <test_support/failing_allocations.h>
#include <test_support/temp_folder.h>
#include <test_support/wait.h>

#include <gtest/gtest.h>

namespace status_host {
namespace {

ChannelCatalog OneChannel() {
    return status_host_test::OneModuleCatalog(
        256, {status_host_test::ChannelNode(259, 7, "memory")});  // used memory
}

TEST(SamplePump, OutOfMemoryOnItsThreadEndsItAndSaysSo) {
    test_support::TempFolder folder;
    const ChannelCatalog catalog = OneChannel();
    std::string error;
    std::unique_ptr<OutputFile> output =
        OutputFile::Create(folder.File("run.csv"), OutputFile::Readers::Everyone, error);
    ASSERT_TRUE(output) << error;
    std::unique_ptr<RecordingFile> recording =
        RecordingFile::Create(std::move(output), "run.csv", RecordFormat::Csv, error);
    ASSERT_TRUE(recording) << error;
    SampleQueue queue(16);
    SamplePump pump(queue, catalog, recording.get(), true);
    ASSERT_TRUE(queue.TryPush(Sample{0, 7, 100, false}));
    {
        const auto failing = test_support::FailingAllocations::OnOtherThreads();
        pump.Start();
        EXPECT_TRUE(test_support::WaitUntil([&] { return pump.Failed(); }));
        pump.Stop();
    }
    EXPECT_EQ(pump.Error(), std::bad_alloc().what());
    EXPECT_EQ(recording->SamplesWritten(), 0u);
}

}  // namespace
}  // namespace status_host
