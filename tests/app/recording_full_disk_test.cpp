// A recording onto a full disk: the file ends at the last whole line and the
// summary counts what the file holds. The disk is full in two ways: a 1 MB
// tmpfs nearly filled beforehand (where this process may mount one), and the
// file size limit, which makes write(2) stop short in the middle of a batch
// and then fail just as a full file system does.
#include "recording/recording_file.h"
#include "recording_reader.h"
#include "status_host_process.h"

#include <test_support/temp_folder.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <regex>

namespace status_host {
namespace {

using status_host_test::ParseCsvRecording;
using status_host_test::ParseJsonLinesRecording;
using status_host_test::RecordedSample;
using status_host_test::StatusHostProcess;
using ::testing::HasSubstr;

// Limits the size of the files this process writes for the object's life;
// SIGXFSZ is ignored so that the write fails with EFBIG instead.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &previous_);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &previousAction_);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            ADD_FAILURE() << "setrlimit: " << std::strerror(errno);
        }
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &previous_);
        sigaction(SIGXFSZ, &previousAction_, nullptr);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_{};
    struct sigaction previousAction_ {};
};

std::string Batch(RecordFormat format, int first, int count) {
    ChannelInfo channel;
    channel.id = 3;
    channel.kind = ChannelKind::UsedMemory;
    channel.name = "used\nmemory";  // a line break inside a quoted name is not a line of its own
    std::string lines;
    for (int i = first; i < first + count; ++i) {
        lines +=
            RecordLine(format, Sample{10'000'000LL * i, 3, static_cast<uint32_t>(1000 + i), false}, &channel);
    }
    return lines;
}

TEST(RecordingFile, AFailedWriteLeavesTheFileAtTheLastWholeBatch) {
    for (const RecordFormat format : {RecordFormat::Csv, RecordFormat::JsonLines}) {
        SCOPED_TRACE(format == RecordFormat::Csv ? "CSV" : "JSON Lines");
        test_support::TempFolder folder;
        const std::string path = folder.File("run.rec");
        std::string error;
        std::unique_ptr<OutputFile> output = OutputFile::Create(path, OutputFile::Readers::Everyone, error);
        ASSERT_TRUE(output) << error;
        std::unique_ptr<RecordingFile> file = RecordingFile::Create(std::move(output), path, format, error);
        ASSERT_TRUE(file) << error;
        const std::string first = Batch(format, 0, 20);
        ASSERT_TRUE(file->Append(first, 20));
        const std::string whole = RecordHeader(format) + first;
        ASSERT_EQ(test_support::ReadFile(path), whole);

        const std::string second = Batch(format, 20, 20);
        {
            // Room for half of the second batch: the write stops inside a line.
            FileSizeLimit limit(whole.size() + second.size() / 2 + 7);
            EXPECT_FALSE(file->Append(second, 20));
            EXPECT_FALSE(file->Append(Batch(format, 40, 1), 1)) << "nothing is written after a failure";
        }
        EXPECT_TRUE(file->Failed());
        EXPECT_THAT(file->Error(), HasSubstr(path + ": File too large"));
        EXPECT_EQ(file->SamplesWritten(), 20u);
        EXPECT_FALSE(file->Close());
        EXPECT_EQ(test_support::ReadFile(path), whole);
    }
}

// A 1 MB tmpfs with only `freeBytes` left, unmounted with the object.
class SmallFullFileSystem {
public:
    explicit SmallFullFileSystem(size_t freeBytes) {
        mounted_ = ::mount("tmpfs", folder_.Path().c_str(), "tmpfs", 0, "size=1m,mode=0700") == 0;
        if (!mounted_) {
            reason_ = std::strerror(errno);
            return;
        }
        test_support::WriteFile(folder_.File("filler"), std::string((1 << 20) - freeBytes, 'x'));
    }
    ~SmallFullFileSystem() {
        if (mounted_) {
            ::umount2(folder_.Path().c_str(), MNT_DETACH);
        }
    }
    SmallFullFileSystem(const SmallFullFileSystem&) = delete;
    SmallFullFileSystem& operator=(const SmallFullFileSystem&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& Reason() const { return reason_; }
    std::string File(const std::string& name) const { return folder_.File(name); }

private:
    test_support::TempFolder folder_;
    bool mounted_ = false;
    std::string reason_;
};

// 1000 samples a second, one of a channel whose name holds a line break.
std::string FastConfiguration() {
    return R"(<configuration type="32514E44-0001-14F7-5354-415455532020">
  <system type="1" name="fast">
    <module type="256" name="general">
      <channel type="257" id="1" name="CPU load" sampleRate="500"/>
      <channel type="259" id="2" name="used&#10;memory" sampleRate="500"/>
    </module>
  </system>
</configuration>
)";
}

std::vector<RecordedSample> ParseRecording(const std::string& path, std::vector<std::string>& errors) {
    const std::string text = test_support::ReadFile(path);
    return path.ends_with(".csv") ? ParseCsvRecording(text, errors) : ParseJsonLinesRecording(text, errors);
}

// Runs until the recording fails: exit 5, the file ends at a whole line,
// and "recorded N" is the number of samples in it.
void ExpectWholeLinesAndTheTrueCount(StatusHostProcess& process, const std::string& recording) {
    ASSERT_EQ(process.Wait(), 5) << process.Stderr();
    EXPECT_THAT(process.Stdout(), HasSubstr("stopped: the recording failed"));
    std::smatch match;
    const std::string summary = process.Stdout();
    ASSERT_TRUE(std::regex_search(summary, match, std::regex("recorded (\\d+)"))) << summary;
    std::vector<std::string> errors;
    const std::vector<RecordedSample> samples = ParseRecording(recording, errors);
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_GT(samples.size(), 0u);
    EXPECT_EQ(std::stoull(match[1]), samples.size());
}

TEST(StatusHostFullDisk, RecordingOnAFullTmpfsEndsAtAWholeLine) {
    test_support::TempFolder scratch;
    status_host_test::WriteFile(scratch.File("fast.xml"), FastConfiguration());
    for (const char* name : {"run.csv", "run.jsonl"}) {
        SCOPED_TRACE(name);
        SmallFullFileSystem disk(24 << 10);
        if (!disk.Mounted()) {
            GTEST_SKIP() << "no tmpfs can be mounted here (" << disk.Reason()
                         << "); the file size limit case covers the full disk";
        }
        StatusHostProcess process(
            {"--config", "fast.xml", "--quiet", "--seconds", "60", "--record", disk.File(name)},
            scratch.Path());
        ExpectWholeLinesAndTheTrueCount(process, disk.File(name));
    }
}

TEST(StatusHostFullDisk, RecordingUnderAFileSizeLimitEndsAtAWholeLine) {
    test_support::TempFolder scratch;
    status_host_test::WriteFile(scratch.File("fast.xml"), FastConfiguration());
    for (const char* name : {"run.csv", "run.jsonl"}) {
        SCOPED_TRACE(name);
        std::unique_ptr<StatusHostProcess> process;
        {
            // The child keeps the limit; status-host ignores SIGXFSZ, so the write fails instead.
            FileSizeLimit limit(30000);
            process = std::make_unique<StatusHostProcess>(
                std::vector<std::string>{"--config", "fast.xml", "--quiet", "--seconds", "60", "--record",
                                         name},
                scratch.Path());
        }
        ExpectWholeLinesAndTheTrueCount(*process, scratch.File(name));
    }
}

// A line break inside a channel's name is quoted in the recording and counted
// as part of one sample.
TEST(StatusHostFullDisk, ANameWithALineBreakCountsAsOneSample) {
    test_support::TempFolder scratch;
    status_host_test::WriteFile(scratch.File("fast.xml"), FastConfiguration());
    StatusHostProcess process({"--config", "fast.xml", "--quiet", "--seconds", "2", "--record", "run.csv"},
                              scratch.Path());
    ASSERT_EQ(process.Wait(), 0) << process.Stderr();
    std::smatch match;
    const std::string summary = process.Stdout();
    ASSERT_TRUE(
        std::regex_search(summary, match, std::regex("received (\\d+) samples, recorded (\\d+), dropped 0")))
        << summary;
    EXPECT_EQ(match[1], match[2]);
    std::vector<std::string> errors;
    const std::vector<RecordedSample> samples = ParseRecording(scratch.File("run.csv"), errors);
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(std::to_string(samples.size()), match[2]);
    const auto named = std::count_if(samples.begin(), samples.end(), [](const RecordedSample& sample) {
        return sample.channel == "used\nmemory";
    });
    EXPECT_GT(named, 0);
}

}  // namespace
}  // namespace status_host
