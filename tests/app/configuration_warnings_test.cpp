// The warnings of `check` (and `list`) for configurations that load but
// measure something else than they say.
#include "cli/outline_commands.h"
#include "run/default_configuration.h"

#include <test_support/temp_folder.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include <fmt/format.h>

using ::testing::HasSubstr;
using ::testing::Not;

namespace status_host {
namespace {

constexpr const char* kType = "32514E44-0001-14F7-5354-415455532020";

struct CheckResult {
    int exitCode = 0;
    std::string output;
};

// Runs `command` on a file of the given systems and returns what it printed.
CheckResult Command(int (*command)(const std::string&, std::FILE*), const std::string& systems,
                    std::string* path = nullptr) {
    static test_support::TempFolder folder;
    const std::string file = folder.File("config.xml");
    test_support::WriteFile(file, std::string("<?xml version=\"1.0\"?>\n<configuration type=\"") + kType +
                                      "\">\n" + systems + "</configuration>\n");
    if (path != nullptr) {
        *path = file;
    }
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    CheckResult result;
    result.exitCode = command(file, out);
    std::fclose(out);
    result.output.assign(buffer, size);
    std::free(buffer);
    return result;
}

CheckResult Check(const std::string& systems, std::string* path = nullptr) {
    return Command(&RunCheck, systems, path);
}

// A file that check accepts, and the warning it must print ("" for none).
struct WarningCase {
    const char* name;
    std::string systems;
    std::string expected;
};

template <size_t N>
void ExpectWarnings(const WarningCase (&cases)[N]) {
    for (const WarningCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CheckResult result = Check(c.systems);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        if (c.expected.empty()) {
            EXPECT_THAT(result.output, Not(HasSubstr("warning"))) << result.output;
        } else {
            EXPECT_THAT(result.output, HasSubstr(c.expected)) << result.output;
        }
    }
}

TEST(ConfigurationWarnings, ParametersThatNothingReads) {
    const WarningCase cases[] = {
        {"misspelt process name",
         "<system type=\"1\"><module type=\"256\"/>\n"
         "<module type=\"512\" name=\"web\" sampleRate=\"1\"><parameter name=\"process\">nginx</parameter>\n"
         "<channel type=\"515\" id=\"1\" sampleRate=\"1\"/></module></system>\n",
         ":4:63: warning: parameter \"process\" is not read by process module \"web\" (it reads only "
         "\"processName\"; did you mean it?): without it the module watches the plug-in's default process "
         "name"},
        {"disk path in the wrong case",
         "<system type=\"1\"><module type=\"256\">\n"
         "<channel type=\"258\" id=\"1\" name=\"disk\" sampleRate=\"1\"><parameter "
         "name=\"diskpath\">/var</parameter>"
         "</channel>\n</module></system>\n",
         ":4:72: warning: parameter \"diskpath\" is not read by channel 1 \"disk\" (it reads only "
         "\"diskPath\"; did "
         "you mean it?): without it the channel measures the disk of status-host's own folder"},
        {"a second parameter beside the one read",
         "<system type=\"1\"><module type=\"256\">\n"
         "<channel type=\"258\" id=\"1\" name=\"disk\" sampleRate=\"1\"><parameter "
         "name=\"diskPath\">/var</parameter>"
         "<parameter name=\"path\">/tmp</parameter></channel>\n</module></system>\n",
         "warning: parameter \"path\" is not read by channel 1 \"disk\" (it reads only \"diskPath\"): it has "
         "no "
         "effect"},
        {"a parameter of a CPU channel",
         "<system type=\"1\"><module type=\"256\">\n"
         "<channel type=\"257\" id=\"1\" name=\"cpu\" sampleRate=\"1\"><parameter name=\"cpu\">0</parameter>"
         "</channel>\n</module></system>\n",
         "warning: parameter \"cpu\" is not read by channel 1 \"cpu\" (it reads no parameter): it has no "
         "effect"},
        {"the parameters that are read",
         "<system type=\"1\"><module type=\"256\">\n"
         "<channel type=\"258\" id=\"1\" sampleRate=\"1\"><parameter "
         "name=\"diskPath\">/var</parameter></channel>"
         "</module>\n<module type=\"512\" sampleRate=\"1\"><parameter name=\"processName\">x</parameter>\n"
         "<channel type=\"515\" id=\"2\" sampleRate=\"1\"/></module></system>\n",
         ""},
    };
    ExpectWarnings(cases);
}

TEST(ConfigurationWarnings, AProcessModuleFirstIsNeverFollowed) {
    const WarningCase cases[] = {
        {"only a process module",
         "<system type=\"1\" name=\"db\">\n<module type=\"512\" name=\"postgres\" sampleRate=\"1\">"
         "<channel type=\"515\" id=\"1\" sampleRate=\"1\"/></module></system>\n",
         ":4: warning: process module \"postgres\" is the first module of system \"db\": the plug-in takes a "
         "system's first module for its general module, and a system of one module starts no process watch, "
         "so "
         "processes of the name that start later are never followed; put a general module (type=\"256\""},
        {"a process module before the general one",
         "<system type=\"1\" name=\"db\">\n<module type=\"512\" name=\"postgres\" sampleRate=\"1\">"
         "<channel type=\"515\" id=\"1\" sampleRate=\"1\"/></module>\n<module type=\"256\"/></system>\n",
         "and the first module's list is never refreshed, so processes of the name that start later are "
         "never "
         "followed"},
        {"an empty general module first",
         "<system type=\"1\" name=\"db\"><module type=\"256\"/>\n<module type=\"512\" sampleRate=\"1\">"
         "<channel type=\"515\" id=\"1\" sampleRate=\"1\"/></module></system>\n",
         ""},
    };
    ExpectWarnings(cases);
}

// A 1 Hz channel in a module whose fastest channel is at 10 Hz is read at
// 10 Hz; a 1 Hz process module in a 10 Hz system reports the CPU of the
// last 100 ms; list says for every channel how it is read.
TEST(ConfigurationWarnings, RatesAsReadAndCpuWindows) {
    const std::string systems =
        "<system type=\"1\" name=\"fast\"><module type=\"256\">\n"
        "<channel type=\"257\" id=\"1\" name=\"cpu\" sampleRate=\"10\"/>\n"
        "<channel type=\"258\" id=\"2\" name=\"disk\" sampleRate=\"1\"/></module>\n"
        "<module type=\"512\" name=\"web\" sampleRate=\"1\">\n"
        "<channel type=\"513\" id=\"3\" name=\"web cpu\" sampleRate=\"1\"/></module></system>\n"
        "<system type=\"1\" name=\"slow\"><module type=\"256\">\n"
        "<channel type=\"257\" id=\"4\" name=\"slow cpu\" sampleRate=\"0.5\"/></module></system>\n";
    std::string path;
    const CheckResult check = Check(systems, &path);
    EXPECT_EQ(check.exitCode, 0);
    EXPECT_THAT(check.output,
                HasSubstr(":5: warning: channel 2 \"disk\" asks for 1 Hz but is read at 10 Hz"));
    EXPECT_THAT(check.output,
                HasSubstr(":7: warning: channel 3 \"web cpu\" is read every 1 s but each value is "
                          "the CPU load of the last 100 ms only (system \"fast\" ticks every 100 ms)"));
    // A long period measures over the one-second lead before each sample.
    EXPECT_THAT(check.output,
                HasSubstr(":9: warning: channel 4 \"slow cpu\" is read every 2 s but each value is "
                          "the CPU load of the last 1 s only"));
    EXPECT_THAT(check.output, Not(HasSubstr("channel 1 ")));
    EXPECT_THAT(check.output, HasSubstr("OK: 2 system(s), 4 channel(s), 3 warning(s)"));

    const CheckResult list = Command(&RunList, systems);
    EXPECT_THAT(list.output,
                HasSubstr("\"cpu\"  CPU load (type 257)  unit %  rate 10 Hz  active  read at 10 Hz, "
                          "CPU over the last 100 ms\n"));
    EXPECT_THAT(list.output, HasSubstr("rate 1 Hz  active  read at 10 Hz\n"));
    EXPECT_THAT(list.output,
                HasSubstr("\"web cpu\"  process CPU load (type 513)  unit %  rate 1 Hz  active  read "
                          "at 1 Hz, CPU over the last 100 ms\n"));
}

// The built-in configuration draws no warning, with or without --watch modules.
TEST(ConfigurationWarnings, TheBuiltInConfigurationHasNone) {
    test_support::TempFolder folder;
    const std::string file = folder.File("default.xml");
    for (const auto& watched : {std::vector<std::string>{}, std::vector<std::string>{"nginx", "a<b&c"}}) {
        test_support::WriteFile(file, DefaultConfiguration("/tmp", "status-host", watched));
        char* buffer = nullptr;
        size_t size = 0;
        std::FILE* out = open_memstream(&buffer, &size);
        EXPECT_EQ(RunCheck(file, out), 0);
        std::fclose(out);
        const std::string output(buffer, size);
        std::free(buffer);
        EXPECT_THAT(output, Not(HasSubstr("warning"))) << output;
        EXPECT_THAT(output, HasSubstr(fmt::format("OK: 2 system(s), {} channel(s)", 6 + 3 * watched.size())))
            << output;
    }
}

}  // namespace
}  // namespace status_host
