// Outputs that cannot take what a run writes: a FIFO that nobody reads, a
// live view whose reader has gone, a full device. The run never hangs beyond
// a stop signal, and a failed output ends it with one line and exit code 5.
#include "recording_reader.h"
#include "status_host_process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace status_host_test {
namespace {

using ::testing::HasSubstr;

bool MakeFifo(const std::string& path) {
    return ::mkfifo(path.c_str(), 0600) == 0;
}

// A FIFO without a reader: status-host says that it waits, and a stop signal
// ends the wait (before, open(2) blocked with the stop signals blocked).
TEST(StatusHostOutputs, FifoWithoutAReaderEndsOnAStopSignal) {
    test_support::TempFolder folder;
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
        const std::string fifo = folder.File(signal == SIGINT ? "int.csv" : "term.csv");
        ASSERT_TRUE(MakeFifo(fifo)) << std::strerror(errno);
        StatusHostProcess process({"--quiet", "--record", fifo}, folder.Path());
        ASSERT_TRUE(test_support::WaitUntil(
            [&] { return process.Stderr().find("waiting for a reader") != std::string::npos; },
            std::chrono::seconds(30)))
            << process.Stderr();
        process.Signal(signal);
        EXPECT_EQ(process.Wait(std::chrono::seconds(30)), 5);
        const std::vector<std::string> lines = SplitLines(process.Stderr());
        ASSERT_EQ(lines.size(), 2u) << process.Stderr();
        EXPECT_EQ(lines[1], "status-host: cannot write the recording " + fifo + ": stopped by " +
                                (signal == SIGINT ? "Ctrl-C" : "SIGTERM") + " while waiting for a reader");
    }
}

// A reader that comes later gets the whole recording.
TEST(StatusHostOutputs, FifoWithALateReaderGetsTheRecording) {
    test_support::TempFolder folder;
    const std::string fifo = folder.File("run.jsonl");
    ASSERT_TRUE(MakeFifo(fifo)) << std::strerror(errno);
    StatusHostProcess process({"--quiet", "--seconds", "2", "--record", fifo}, folder.Path());
    ASSERT_TRUE(test_support::WaitUntil(
        [&] { return process.Stderr().find("waiting for a reader") != std::string::npos; },
        std::chrono::seconds(30)));
    const std::string recording = ReadFile(fifo);  // blocks until status-host opens it, reads to its end
    EXPECT_EQ(process.Wait(), 0) << process.Stderr();
    std::vector<std::string> errors;
    EXPECT_FALSE(ParseJsonLinesRecording(recording, errors).empty());
    EXPECT_TRUE(errors.empty()) << errors.front();
}

// A reader that keeps the FIFO open but takes nothing: the stop does not
// wait for it for ever (before, only SIGKILL ended the run).
TEST(StatusHostOutputs, AStalledReaderDoesNotHoldTheStop) {
    test_support::TempFolder folder;
    const std::string fifo = folder.File("run.csv");
    ASSERT_TRUE(MakeFifo(fifo)) << std::strerror(errno);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0) << std::strerror(errno);
    const int capacity = ::fcntl(reader, F_SETPIPE_SZ, 16384);  // four pages: full within a second
    ASSERT_GT(capacity, 0) << std::strerror(errno);
    WriteFile(folder.File("fast.xml"), R"(<configuration type="32514E44-0001-14F7-5354-415455532020">
  <system type="1"><module type="256"><channel type="257" id="1" sampleRate="1000"/></module></system>
</configuration>
)");
    StatusHostProcess process({"--config", "fast.xml", "--quiet", "--record", fifo}, folder.Path());
    // The writer waits once every page holds data (not every page is full):
    // the pipe holds more than half its capacity, and no more comes for a
    // second in which status-host, at 1000 samples a second, would fill it.
    int last = -1;
    const bool full = test_support::WaitUntil(
        [&] {
            int queued = 0;
            if (::ioctl(reader, FIONREAD, &queued) != 0 || queued <= capacity / 2 || queued != last) {
                last = queued;
                std::this_thread::sleep_for(std::chrono::seconds(1));
                return false;
            }
            return true;
        },
        std::chrono::seconds(60));
    EXPECT_TRUE(full) << process.Stderr();
    process.Signal(SIGTERM);
    EXPECT_EQ(process.Wait(std::chrono::seconds(30)), 5);
    ::close(reader);
    EXPECT_THAT(process.Stderr(), HasSubstr("status-host: the recording is incomplete: " + fifo +
                                            ": the reader has taken nothing for 5 s"));
}

// `status-host | less` with less no longer reading: a stop signal still ends
// the run (before, the main thread waited in the write with the stop signals
// blocked); the summary that cannot be written is said on standard error.
TEST(StatusHostOutputs, AStalledLiveViewReaderDoesNotHoldTheStop) {
    test_support::TempFolder folder;
    const std::string fifo = folder.File("view");
    ASSERT_TRUE(MakeFifo(fifo)) << std::strerror(errno);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0) << std::strerror(errno);
    ASSERT_GT(::fcntl(reader, F_SETPIPE_SZ, 4096), 0) << std::strerror(errno);  // one page: full at once
    StatusHostProcess process({"--refresh", "0.05"}, folder.Path(), fifo);
    // Blocked: something is queued, and nothing more comes for a second of
    // twenty updates.
    int last = -1;
    const bool blocked = test_support::WaitUntil(
        [&] {
            int queued = 0;
            if (::ioctl(reader, FIONREAD, &queued) != 0 || queued == 0 || queued != last) {
                last = queued;
                std::this_thread::sleep_for(std::chrono::seconds(1));
                return false;
            }
            return true;
        },
        std::chrono::seconds(60));
    EXPECT_TRUE(blocked) << process.Stderr();
    process.Signal(SIGINT);
    EXPECT_EQ(process.Wait(std::chrono::seconds(30)), 5);
    ::close(reader);
    EXPECT_THAT(process.Stderr(), HasSubstr("status-host: cannot write the summary to standard output: the "
                                            "reader has taken nothing for 5 s"));
}

// Standard output on a full device: the live view, or with --quiet the
// summary, cannot be written; one line says so and the exit code is 5.
TEST(StatusHostOutputs, FullStandardOutputFailsTheRun) {
    test_support::TempFolder folder;
    struct Case {
        std::vector<std::string> arguments;
        std::string line;
    };
    const Case cases[] = {
        {{"--seconds", "3"},
         "status-host: cannot write the live view to standard output: No space left on device"},
        {{"--seconds", "1", "--quiet"},
         "status-host: cannot write the summary to standard output: No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        StatusHostProcess process(c.arguments, folder.Path(), "/dev/full");
        EXPECT_EQ(process.Wait(), 5);
        EXPECT_EQ(SplitLines(process.Stderr()), std::vector<std::string>{c.line});
    }
}

// `status-host | head -1`: once the reader has gone, the next update fails
// with EPIPE and the run ends (before, it ran on for ever).
TEST(StatusHostOutputs, LiveViewWhoseReaderHasGoneEndsTheRun) {
    test_support::TempFolder folder;
    const std::string fifo = folder.File("view");
    ASSERT_TRUE(MakeFifo(fifo)) << std::strerror(errno);
    // Open for reading first, so that the child's open for writing does not wait.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0) << std::strerror(errno);
    StatusHostProcess process({"--refresh", "0.1"}, folder.Path(), fifo);
    std::string seen;
    const bool firstLine = test_support::WaitUntil(
        [&] {
            char buffer[256];
            pollfd readable{reader, POLLIN, 0};
            if (::poll(&readable, 1, 0) == 1) {
                const ssize_t got = ::read(reader, buffer, sizeof buffer);
                seen.append(buffer, got > 0 ? static_cast<size_t>(got) : 0);
            }
            return seen.find('\n') != std::string::npos;
        },
        std::chrono::seconds(30));
    ::close(reader);
    ASSERT_TRUE(firstLine) << process.Stderr();
    EXPECT_EQ(process.Wait(std::chrono::seconds(30)), 5);
    EXPECT_EQ(
        SplitLines(process.Stderr()),
        std::vector<std::string>{"status-host: cannot write the live view to standard output: Broken pipe"});
}

// Two runs that name one recording: the second is refused while the first
// holds the file, and the first run's recording is whole (before, the second
// emptied it and the two wrote over each other).
TEST(StatusHostOutputs, ASecondRunIntoTheSameRecordingIsRefused) {
    test_support::TempFolder folder;
    const std::string recording = folder.File("run.csv");
    StatusHostProcess first({"--quiet", "--record", recording}, folder.Path());
    ASSERT_TRUE(test_support::WaitUntil([&] { return SplitLines(ReadFile(recording)).size() > 2; }))
        << first.Stderr();
    test_support::TempFolder secondFolder;
    StatusHostProcess second({"--quiet", "--seconds", "1", "--record", recording}, secondFolder.Path());
    EXPECT_EQ(second.Wait(), 5);
    EXPECT_THAT(second.Stderr(),
                HasSubstr("status-host: cannot write the recording " + recording +
                          ": another program (another status-host run?) is writing it; it is locked"));
    first.Signal(SIGTERM);
    ASSERT_EQ(first.Wait(), 0) << first.Stderr();
    std::vector<std::string> errors;
    EXPECT_FALSE(ParseCsvRecording(ReadFile(recording), errors).empty());
    EXPECT_TRUE(errors.empty()) << errors.front();
}

}  // namespace
}  // namespace status_host_test
