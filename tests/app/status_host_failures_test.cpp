// What a person sees when something is wrong: one clear line naming the thing
// and the reason, and a documented exit code.
#include "status_host_process.h"

#include <test_support/scoped_env.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::HasSubstr;
using ::testing::Not;

namespace status_host_test {
namespace {

constexpr const char* kType = "32514E44-0001-14F7-5354-415455532020";

TEST(StatusHostCheck, ReportsTheLineOfEachProblem) {
    test_support::TempFolder folder;
    const std::string path = folder.File("broken.xml");
    WriteFile(path, std::string("<?xml version=\"1.0\"?>\n<configuration type=\"") + kType +
                        "\">\n"
                        "  <system type=\"1\">\n"
                        "    <module type=\"256\">\n"
                        "      <channel type=\"257\" id=\"1\" sampleRate=\"fast\"/>\n"
                        "      <channel type=\"259\" id=\"1\" sampleRate=\"1\"/>\n"
                        "    </module>\n"
                        "  </system>\n"
                        "</configuration>\n");
    const std::string before = ReadFile(path);
    StatusHostProcess check({"check", path}, folder.Path());
    EXPECT_EQ(check.Wait(), 3);
    const std::string out = check.Stdout();
    EXPECT_THAT(out, HasSubstr(path + ":5:")) << out;  // the rate that is not a number
    EXPECT_THAT(out, HasSubstr(path + ":6:")) << out;  // the duplicate id
    EXPECT_THAT(out, HasSubstr("refused")) << out;
    EXPECT_EQ(ReadFile(path), before);

    const std::string good = folder.File("good.xml");
    WriteFile(good,
              std::string("<configuration type=\"") + kType +
                  "\"><system type=\"1\"><module type=\"256\">"
                  "<channel type=\"257\" id=\"1\" sampleRate=\"1\"/></module></system></configuration>\n");
    StatusHostProcess ok({"check", good}, folder.Path());
    EXPECT_EQ(ok.Wait(), 0);
    EXPECT_THAT(ok.Stdout(), HasSubstr("OK"));
    StatusHostProcess list({"list", good}, folder.Path());
    EXPECT_EQ(list.Wait(), 0);
    EXPECT_THAT(list.Stdout(), HasSubstr("CPU load")) << list.Stdout();
}

TEST(StatusHostFailures, OneClearLineAndItsExitCode) {
    test_support::TempFolder folder;
    WriteFile(folder.File("refused.xml"), "<configuration type=\"other\"/>\n");
    const std::string good = std::string("<configuration type=\"") + kType +
                             "\"><system type=\"1\"><module type=\"256\"><channel type=\"257\" id=\"1\" "
                             "sampleRate=\"1\"/></module></system></configuration>\n";
    WriteFile(folder.File("good.xml"), good);
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string named;  // what the one line must name
    };
    const Case cases[] = {
        {{"--config", "missing.xml"}, 3, "missing.xml"},
        {{"--config", "refused.xml"}, 3, "refused.xml:1:"},
        {{"--plugin", folder.File("nothing.so"), "--seconds", "1"}, 4, "nothing.so"},
        // A bare name is a file in the working folder, not a search of the library path.
        {{"--plugin", "libc.so.6", "--seconds", "1"}, 4, "./libc.so.6: cannot open"},
        {{"--record", folder.File("no/such/folder/run.csv"), "--seconds", "1"}, 5, "no/such/folder/run.csv"},
        {{"--chart", folder.File("no/such/folder/run.svg"), "--seconds", "1"}, 5, "no/such/folder/run.svg"},
        {{"--record", "/dev/full", "--record-format", "csv"}, 5, "/dev/full: No space left on device"},
        {{"--record", "run.txt"}, 2, "run.txt"},
        {{"--chart", "run.png"}, 2, "--chart run.png: the name must end in .svg"},
        {{"--config", "good.xml", "--record", "./good.xml", "--record-format", "csv"},
         2,
         "./good.xml"},  // would truncate the configuration
        {{"--save-config"}, 2, "--save-config"},
        {{"--no-such-option"}, 2, "--no-such-option"},
        // Numbers of seconds: the message says the range; nan is not in it.
        {{"--refresh", "nan"}, 2, "--refresh: 'nan' is not a number of seconds from 0.05 to 3600"},
        {{"--seconds", "1e9"}, 2, "--seconds: '1e9' is not a number of seconds above 0 and below 1000000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front() + " " + c.arguments.back());
        StatusHostProcess process(c.arguments, folder.Path());
        EXPECT_EQ(process.Wait(), c.exitCode);
        const std::vector<std::string> lines = SplitLines(process.Stderr());
        ASSERT_FALSE(lines.empty());
        EXPECT_THAT(lines.front(), HasSubstr(c.named)) << lines.front();
        EXPECT_EQ(lines.front().rfind("status-host: ", 0), 0u) << lines.front();
    }
    EXPECT_EQ(ReadFile(folder.File("good.xml")), good);
}

// No private folder: the line names the folder it was to be made in, not
// the name pattern with its XXXXXX.
TEST(StatusHostFailures, NoPrivateFolderNamesWhere) {
    test_support::TempFolder folder;
    const std::string missing = folder.File("missing");
    test_support::ScopedEnv tmpdir("TMPDIR", missing);
    StatusHostProcess process({"--seconds", "1"}, folder.Path());
    EXPECT_EQ(process.Wait(), 1);
    EXPECT_EQ(SplitLines(process.Stderr()),
              std::vector<std::string>{"status-host: cannot create a private temporary folder in " + missing +
                                       ": No such file or directory"});
}

// A system above 1000 Hz has a base period of 0 ms and is never started;
// an active channel of rate 0 is sampled once an hour. check and list say so.
TEST(StatusHostCheck, SaysWhatNeverStartsAndWhatSamplesHourly) {
    test_support::TempFolder folder;
    const std::string path = folder.File("rates.xml");
    WriteFile(path,
              std::string("<configuration type=\"") + kType +
                  "\">\n"
                  "  <system type=\"1\" name=\"too fast\">\n"
                  "    <module type=\"256\"><channel type=\"257\" id=\"1\" sampleRate=\"1000.5\"/></module>\n"
                  "  </system>\n"
                  "  <system type=\"1\" name=\"fastest\">\n"
                  "    <module type=\"256\"><channel type=\"259\" id=\"2\" sampleRate=\"1000\"/></module>\n"
                  "  </system>\n"
                  "  <system type=\"1\" name=\"hourly\">\n"
                  "    <module type=\"256\"><channel type=\"259\" id=\"3\" sampleRate=\"0\"/></module>\n"
                  "  </system>\n"
                  "</configuration>\n");
    const std::string warning =
        path +
        ":2: warning: system \"too fast\" samples at 1000.5 Hz, above 1000 Hz: its base "
        "period would be 0 ms, so the plug-in never starts it";
    StatusHostProcess check({"check", path}, folder.Path());
    EXPECT_EQ(check.Wait(), 0);
    EXPECT_EQ(SplitLines(check.Stdout()),
              (std::vector<std::string>{warning, path + ": OK: 3 system(s), 3 channel(s), 1 warning(s)"}));

    StatusHostProcess list({"list", path}, folder.Path());
    EXPECT_EQ(list.Wait(), 0);
    EXPECT_EQ(SplitLines(list.Stderr()), std::vector<std::string>{warning});
    const std::string tree = list.Stdout();
    EXPECT_THAT(tree, HasSubstr("system \"too fast\" (type 1)  never started (above 1000 Hz)\n"));
    EXPECT_THAT(tree, HasSubstr("system \"fastest\" (type 1)\n"));
    EXPECT_THAT(tree, HasSubstr("samples all channels once an hour (its active channels have rate 0)"));
    EXPECT_THAT(tree, Not(HasSubstr("no active channel")));
}

// A CPU load whose window (the system's base period) is shorter than the
// kernel's 10 ms accounting is warned of by check and list; other kinds and
// windows of 10 ms or more are not.
TEST(StatusHostCheck, WarnsOfCpuLoadsBelowTheKernelsAccountingResolution) {
    test_support::TempFolder folder;
    const std::string path = folder.File("fine.xml");
    WriteFile(path,
              std::string("<configuration type=\"") + kType +
                  "\">\n"
                  "  <system type=\"1\" name=\"at 100 Hz\">\n"
                  "    <module type=\"256\"><channel type=\"257\" id=\"1\" sampleRate=\"100\"/></module>\n"
                  "  </system>\n"
                  "  <system type=\"1\" name=\"fast\">\n"
                  "    <module type=\"256\">\n"
                  "      <channel type=\"257\" id=\"2\" sampleRate=\"1\"/>\n"
                  "      <channel type=\"259\" id=\"3\" sampleRate=\"200\"/>\n"
                  "    </module>\n"
                  "    <module type=\"512\" sampleRate=\"1\"><channel type=\"513\" id=\"4\" "
                  "sampleRate=\"1\"/></module>\n"
                  "  </system>\n"
                  "</configuration>\n");
    const std::vector<std::string> warnings = {
        path +
            ":7: warning: channel 2: its CPU load covers the 5 ms base period of system \"fast\", below the "
            "kernel's 10 ms CPU-time accounting: each value sees no tick or whole ones (sample CPU loads at "
            "100 Hz or less)",
        path +
            ":10: warning: channel 4: its CPU load covers the 5 ms base period of system \"fast\", below "
            "the kernel's 10 ms CPU-time accounting: each value sees no tick or whole ones (sample CPU loads "
            "at 100 Hz or less)"};
    // The channels of "fast" draw the warnings of their rates as read too
    // (tests/app/configuration_warnings_test.cpp); these are the accounting ones.
    auto accountingWarnings = [](const std::string& text) {
        std::vector<std::string> lines;
        for (std::string& line : SplitLines(text)) {
            if (line.find("accounting") != std::string::npos) {
                lines.push_back(std::move(line));
            }
        }
        return lines;
    };
    StatusHostProcess check({"check", path}, folder.Path());
    EXPECT_EQ(check.Wait(), 0);
    EXPECT_EQ(accountingWarnings(check.Stdout()), warnings);
    EXPECT_THAT(check.Stdout(), HasSubstr(path + ": OK: 2 system(s), 4 channel(s), 4 warning(s)\n"));

    StatusHostProcess list({"list", path}, folder.Path());
    EXPECT_EQ(list.Wait(), 0);
    EXPECT_EQ(accountingWarnings(list.Stderr()), warnings);
}

// A recording that fails while the run goes on stops the run and says so.
TEST(StatusHostFailures, RecordingThatFailsMidRunStopsTheRun) {
    test_support::TempFolder folder;
    StatusHostProcess process({"--record", "-", "--seconds", "30"}, folder.Path(), "/dev/full");
    EXPECT_EQ(process.Wait(), 5);
    const std::string errors = process.Stderr();
    EXPECT_THAT(
        errors,
        HasSubstr("status-host: the recording is incomplete: standard output: No space left on device"))
        << errors;
    EXPECT_THAT(errors, HasSubstr("stopped: the recording failed")) << errors;
}

// Failures that only a plug-in other than ours shows, through a stand-in.
TEST(StatusHostFailures, PluginFailuresAreNamed) {
    test_support::TempFolder folder;
    const std::string fake = std::string(STATUS_BIN_DIR) + "/fake_status_plugin.so";
    const std::string withoutStop = std::string(STATUS_BIN_DIR) + "/fake_status_plugin_without_stop.so";
    WriteFile(folder.File("mine.xml"), std::string("<configuration type=\"") + kType +
                                           "\"><system type=\"1\"><module type=\"256\"><channel type=\"257\" "
                                           "id=\"1\" sampleRate=\"1\"/></module></system></configuration>\n");
    struct Case {
        const char* mode;
        std::string plugin;
        int exitCode;
        std::string named;
    };
    const Case cases[] = {
        {"refuse-driver", fake, 1, "InitDriver failed with 0x80004005"},
        // The reason names the user's file, not the working copy the plug-in saw.
        {"refuse-config", fake, 3, "(0x80040205): mine.xml:2:3: the fake plug-in refuses this file"},
        {"", withoutStop, 4, "lacks the entry point(s) StopAcquisition"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        setenv("FAKE_PLUGIN_MODE", c.mode, 1);
        StatusHostProcess process({"--plugin", c.plugin, "--config", "mine.xml", "--seconds", "1"},
                                  folder.Path());
        EXPECT_EQ(process.Wait(), c.exitCode);
        const std::vector<std::string> lines = SplitLines(process.Stderr());
        ASSERT_EQ(lines.size(), 1u) << process.Stderr();
        EXPECT_THAT(lines.front(), HasSubstr(c.named)) << lines.front();
    }

    // Deliveries that cannot be decoded are counted in the summary, not read.
    setenv("FAKE_PLUGIN_MODE", "odd-samples", 1);
    StatusHostProcess odd({"--plugin", fake, "--config", "mine.xml", "--seconds", "1", "--quiet"},
                          folder.Path());
    EXPECT_EQ(odd.Wait(), 0) << odd.Stderr();
    unsetenv("FAKE_PLUGIN_MODE");
    const std::string summary = odd.Stdout();
    EXPECT_THAT(
        summary,
        HasSubstr("received 3 samples, dropped 0, 1 for channel ids not in the configuration (ignored), "
                  "1 malformed deliveries (ignored)"))
        << summary;
}

// A system that cannot start, or ticks that fail, are traced as errors by the
// plug-in: the run ends at once and fails, never "time is up" with exit 0.
TEST(StatusHostFailures, APluginErrorDuringTheRunFailsIt) {
    test_support::TempFolder folder;
    const std::string fake = std::string(STATUS_BIN_DIR) + "/fake_status_plugin.so";
    WriteFile(folder.File("mine.xml"), std::string("<configuration type=\"") + kType +
                                           "\"><system type=\"1\"><module type=\"256\"><channel type=\"257\" "
                                           "id=\"1\" sampleRate=\"1\"/></module></system></configuration>\n");
    struct Case {
        const char* mode;
        std::string error;
        uint64_t recorded;
    };
    const Case cases[] = {
        {"system-fails",
         "System 1: the acquisition thread could not be started; its channels deliver nothing", 0},
        {"tick-fails", "Acquisition: a tick failed (std::bad_alloc); the values of failed ticks are missing",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        test_support::ScopedEnv mode("FAKE_PLUGIN_MODE", c.mode);
        StatusHostProcess process(
            {"--plugin", fake, "--config", "mine.xml", "--seconds", "600", "--quiet", "--record", "run.csv"},
            folder.Path());
        EXPECT_EQ(process.Wait(), 1);
        EXPECT_THAT(process.Stderr(), HasSubstr("status-host: error [Status] " + c.error + "\n"));
        EXPECT_THAT(
            process.Stderr(),
            HasSubstr("status-host: the run failed: the plug-in reported an error: " + c.error + "\n"));
        EXPECT_THAT(process.Stdout(), HasSubstr("stopped: the plug-in reported an error"));
        EXPECT_THAT(process.Stdout(), HasSubstr("recorded " + std::to_string(c.recorded) + ","));
    }
}

TEST(StatusHostHelp, ListsEveryOptionWithAnExample) {
    test_support::TempFolder folder;
    StatusHostProcess help({"--help"}, folder.Path());
    EXPECT_EQ(help.Wait(), 0);
    const std::string text = help.Stdout();
    for (const char* option :
         {"--config", "--save-config", "--seconds", "--record", "--record-format", "--chart", "--plugin",
          "--refresh", "--quiet", "--verbose", "check", "list", "Examples:", "Exit codes:"}) {
        EXPECT_THAT(text, HasSubstr(option)) << option;
    }
}

// A warning of the library's while the plug-in loads the configuration is one
// line that ends as a line, whatever it quotes.
TEST(StatusHostFailures, LoadWarningsEndTheirLines) {
    test_support::TempFolder folder;
    WriteFile(folder.File("colour.xml"), std::string("<configuration type=\"") + kType +
                                             "\">\n<system type=\"1\" colour=\"red\"><module type=\"256\">"
                                             "<channel type=\"257\" id=\"1\" sampleRate=\"2\"/></module>"
                                             "</system></configuration>\n");
    StatusHostProcess run({"--config", "colour.xml", "--seconds", "0.5", "--quiet"}, folder.Path());
    EXPECT_EQ(run.Wait(), 0);
    const std::string err = run.Stderr();
    EXPECT_THAT(err, HasSubstr("colour.xml:2:18: unknown attribute 'colour' on <system>, kept as written\n"))
        << err;
    EXPECT_THAT(err, Not(HasSubstr("\\n"))) << err;
}

// --version names the tool's, the host library's and the loaded plug-in's
// versions; a plug-in that cannot be loaded is exit code 4 with its reason.
TEST(StatusHostHelp, VersionNamesToolLibraryAndPlugIn) {
    test_support::TempFolder folder;
    StatusHostProcess version({"--version"}, folder.Path());
    EXPECT_EQ(version.Wait(), 0) << version.Stderr();
    const std::string text = version.Stdout();
    EXPECT_THAT(text, testing::ContainsRegex("^status-host [0-9]+\\.[0-9]+\\.[0-9]+\n")) << text;
    EXPECT_THAT(text, testing::ContainsRegex("host library RtRixApi [0-9]+\\.[0-9]+\\.[0-9]+ ")) << text;
    EXPECT_THAT(text, HasSubstr("Status.Acquisition.so 01.00.00.50700\n")) << text;

    StatusHostProcess missing({"--version", "--plugin", folder.File("none.so")}, folder.Path());
    EXPECT_EQ(missing.Wait(), 4);
    EXPECT_THAT(missing.Stdout(), HasSubstr("status-host ")) << missing.Stdout();
    EXPECT_THAT(missing.Stderr(), HasSubstr("none.so")) << missing.Stderr();
}

}  // namespace
}  // namespace status_host_test
