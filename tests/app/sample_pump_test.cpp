// The thread that takes the samples: a failure on it (out of memory) ends
// it and says so, instead of ending the program.
#include "failing_allocations.h"
#include "sample_pump.h"

#include <test_support/temp_folder.h>
#include <test_support/wait.h>

#include <gtest/gtest.h>

namespace status_host {
namespace {

ChannelCatalog OneChannel() {
    rix::OutlineNode channel;
    channel.element = "channel";
    channel.type = 259;  // used memory
    channel.id = 7;
    channel.hasId = true;
    channel.name = "memory";
    rix::OutlineNode module;
    module.element = "module";
    module.type = 256;
    module.children = {channel};
    rix::OutlineNode system;
    system.element = "system";
    system.type = 1;
    system.children = {module};
    rix::Outline outline;
    outline.systems = {system};
    return ChannelCatalog(outline);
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
        status_host_test::FailingAllocations failing;
        pump.Start();
        EXPECT_TRUE(test_support::WaitUntil([&] { return pump.Failed(); }));
        pump.Stop();
    }
    EXPECT_EQ(pump.Error(), std::bad_alloc().what());
    EXPECT_EQ(recording->SamplesWritten(), 0u);
}

}  // namespace
}  // namespace status_host
