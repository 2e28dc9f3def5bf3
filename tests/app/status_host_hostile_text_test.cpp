// Names and parameters of a configuration that hold terminal escape
// sequences, C1 controls and bytes that are not UTF-8: `list`, `check`, the
// live view, the summary and the error lines show them escaped; the
// recording keeps the exact text. A file name that is not UTF-8 runs.
#include "recording_reader.h"
#include "status_host_process.h"

#include <test_support/scoped_env.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace status_host_test {
namespace {

using ::testing::HasSubstr;

// A window title (OSC ... BEL), a screen clear, a C1 CSI, a colour and a
// stray byte, in every kind of name and parameter.
const std::string kHostile = std::string(R"(<configuration type="32514E44-0001-14F7-5354-415455532020">
  <system type="1" name="sys&#27;]0;owned&#7;">
    <module type="256" name="general&#27;[2J">
      <channel type="257" id="1" name="cpu&#27;[31m" sampleRate="2"/>
      <channel type="260" id="2" name="disk" sampleRate="2"><parameter name="diskPath">/no&#27;[2J/such</parameter></channel>
    </module>
    <module type="512" name="m)") +
                             "\xC2\x9B" + R"(2J" sampleRate="2">
      <parameter name="processName">ab&#27;[2Jc)" +
                             "\xFF" + R"(</parameter>
      <channel type="515" id="3" name="threads&#155;" sampleRate="2"/>
    </module>
  </system>
</configuration>
)";

// Where the text is not valid UTF-8, or holds a control character other than
// a line break, it could drive a terminal: the offset, or npos when clean.
size_t FirstTerminalControl(const std::string& text) {
    for (size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) {
            if ((byte < 0x20 && byte != '\n') || byte == 0x7F) {
                return at;
            }
            ++at;
            continue;
        }
        const size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 ? 2 : 0;
        if (length == 0 || at + length > text.size()) {
            return at;
        }
        for (size_t i = 1; i < length; ++i) {
            if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) {
                return at;
            }
        }
        if (byte == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0) {
            return at;  // U+0080 to U+009F
        }
        at += length;
    }
    return std::string::npos;
}

void ExpectNoTerminalControls(const std::string& what, const std::string& text) {
    const size_t at = FirstTerminalControl(text);
    EXPECT_EQ(at, std::string::npos) << what << " at byte " << at << ": " << text;
}

TEST(StatusHostHostileText, ListCheckAndRunShowControlsEscaped) {
    test_support::TempFolder folder;
    WriteFile(folder.File("hostile.xml"), kHostile);
    // A refused file: the problem quotes the value that is wrong.
    std::string refused = kHostile;
    refused.replace(refused.find("sampleRate=\"2\"/>"), 16, "sampleRate=\"&#27;[2J\"/>");
    WriteFile(folder.File("refused.xml"), refused);

    StatusHostProcess list({"list", "hostile.xml"}, folder.Path());
    EXPECT_EQ(list.Wait(), 0) << list.Stderr();
    EXPECT_THAT(list.Stdout(), HasSubstr(R"(system "sys\x1B]0;owned\x07")"));
    EXPECT_THAT(list.Stdout(), HasSubstr(R"(module "m\u009B2J")"));
    EXPECT_THAT(list.Stdout(), HasSubstr(R"(processName="ab\x1B[2Jc\xFF")"));
    EXPECT_THAT(list.Stdout(), HasSubstr(R"(diskPath="/no\x1B[2J/such")"));

    StatusHostProcess check({"check", "refused.xml"}, folder.Path());
    EXPECT_EQ(check.Wait(), 3);
    EXPECT_THAT(check.Stdout(), HasSubstr(R"(sampleRate "\x1B[2J" is not a number)"));
    StatusHostProcess refusedRun({"--config", "refused.xml", "--seconds", "1"}, folder.Path());
    EXPECT_EQ(refusedRun.Wait(), 3);
    EXPECT_THAT(refusedRun.Stderr(), HasSubstr(R"(\x1B[2J)"));

    StatusHostProcess run({"--config", "hostile.xml", "--seconds", "2", "--record", "run.csv"},
                          folder.Path());
    EXPECT_EQ(run.Wait(), 0) << run.Stderr();
    EXPECT_THAT(run.Stdout(), HasSubstr(R"(cpu\x1B[31m)"));  // live view and summary
    EXPECT_THAT(run.Stdout(), HasSubstr(R"(threads\u009B)"));

    for (StatusHostProcess* process : {&list, &check, &refusedRun, &run}) {
        ExpectNoTerminalControls("standard output", process->Stdout());
        ExpectNoTerminalControls("standard error", process->Stderr());
    }

    // The recording is data, not terminal text: the exact name.
    std::vector<std::string> errors;
    const auto channels = ByChannel(ParseCsvRecording(ReadFile(folder.File("run.csv")), errors));
    EXPECT_TRUE(errors.empty()) << errors.front();
    ASSERT_TRUE(channels.count(1));
    EXPECT_EQ(channels.at(1).front().channel, "cpu\x1B[31m");
    ASSERT_TRUE(channels.count(3));
    EXPECT_EQ(channels.at(3).front().channel, "threads\xC2\x9B");
}

// The plug-in takes the working copy's path as UTF-16 text, which cannot carry
// bytes that are not UTF-8.
TEST(StatusHostHostileText, AConfigurationWhoseFileNameIsNotUtf8Runs) {
    test_support::TempFolder folder;
    const std::string name = "caf\xE9.xml";
    WriteFile(folder.File(name), R"(<configuration type="32514E44-0001-14F7-5354-415455532020">
  <system type="1" name="s"><module type="256" name="m">
    <channel type="257" id="1" name="cpu" sampleRate="5"/>
  </module></system>
</configuration>
)");
    StatusHostProcess run({"--config", name, "--seconds", "1", "--quiet"}, folder.Path());
    EXPECT_EQ(run.Wait(), 0) << run.Stderr();
    EXPECT_THAT(run.Stdout(), HasSubstr("cpu")) << run.Stderr();

    // Where the temporary folder's own name is not UTF-8 the run says so.
    const std::string temporary = folder.File("tmp\xE9");
    std::filesystem::create_directory(temporary);
    const test_support::ScopedEnv tmpdir("TMPDIR", temporary);
    StatusHostProcess refused({"--config", name, "--seconds", "1", "--quiet"}, folder.Path());
    EXPECT_EQ(refused.Wait(), 1);
    EXPECT_THAT(refused.Stderr(), HasSubstr("tmp\\xE9/status-host."));
    EXPECT_THAT(refused.Stderr(), HasSubstr("is not UTF-8 text; set TMPDIR")) << refused.Stderr();
    ExpectNoTerminalControls("standard error", refused.Stderr());
}

}  // namespace
}  // namespace status_host_test
