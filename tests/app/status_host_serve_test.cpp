// status-host --serve end to end: the live exposition as promtool sees it, and
// the failures at start.
#include "promtool.h"
#include "metrics/web_config.h"
#include "served_status_host.h"
#include "status_host_process.h"

#include <test_support/child_process.h>
#include <test_support/temp_folder.h>
#include <test_support/wait.h>

#include <rix/unique_fd.h>
#include <status_version.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

using ::testing::HasSubstr;
using ::testing::Not;

namespace status_host_test {
namespace {

using test_support::ChildOptions;
using test_support::ChildProcess;
using test_support::TempFolder;

// Both configurations that the tests below write splice this value into their type attribute,
// between two pieces of raw string.
const std::string kConfigurationType = "32514e44-0001-14f7-5354-415455532020";

// Runs `promtool check metrics` on `exposition`; its exit status, with what it
// printed in `output`.
int PromtoolCheck(const TempFolder& folder, const std::string& exposition, std::string& output) {
    // `promtool check metrics` reads the exposition from standard input, so the text goes into a
    // file first, whose path is passed apart from the argument list.
    test_support::WriteFile(folder.File("exposition.txt"), exposition);
    return RunPromtool(folder, {"check", "metrics"}, output, folder.File("exposition.txt"));
}

// The YAML blocks of a Markdown text, in order.
std::vector<std::string> YamlBlocks(const std::string& markdown) {
    std::vector<std::string> blocks;
    // The line feed belongs to the pattern: only a fence marked exactly yaml opens a block, and a
    // bare closing fence is never taken for an opening one.
    const std::string open = "```yaml\n";
    // Each search resumes at the closing fence of the block before. If a block is never closed,
    // `end` is npos: the rest of the text becomes the last block and the next search, from npos,
    // ends the loop.
    for (size_t at = markdown.find(open); at != std::string::npos; at = markdown.find(open, at)) {
        at += open.size();
        const size_t end = markdown.find("```", at);
        // For a text that starts with the fence and holds "a: 1\n", `at` is 8 after the 8
        // characters of the fence, `end` is 13, and the 5 characters between them are the block.
        blocks.push_back(markdown.substr(at, end - at));
        at = end;
    }
    return blocks;
}

// The text exposition once `series` has a sample.
std::string WaitForSeries(int port, const std::string& series, const std::string& accept = "") {
    std::string body;
    // A timeout is not reported here: the caller gets the last body polled, and its own
    // expectations then fail with that text printed.
    test_support::WaitUntil(
        [&] {
            const auto answer = HttpGet(port, "/metrics", accept);
            // A request without an answer empties the body, so text from an earlier poll is never
            // returned as the current one.
            body = answer ? answer->body : "";
            // The line feed ties the match to the start of a line, so a HELP or TYPE line that
            // mentions the name does not count as a sample.
            return body.find("\n" + series) != std::string::npos;
        },
        std::chrono::seconds(60));
    return body;
}

TEST(StatusHostServe, LiveExpositionPassesPromtool) {
    TempFolder folder;
    ServedStatusHost host(folder, {"--quiet"});
    const std::string text = WaitForSeries(host.Port(), "status_process_threads{");
    // All names are looked up in the one scrape taken above. An entry ending in a brace accepts
    // any labels and value, one ending in "1\n" fixes the value too, and the process_ entries
    // start with a line feed so that their HELP lines cannot satisfy them.
    for (const char* name :
         {"status_cpu_load_ratio{", "status_memory_used_bytes{", "status_disk_free_bytes{",
          "status_disk_size_bytes{", "status_process_cpu_load_ratio{", "status_process_resident_bytes{",
          "status_process_threads{", "status_process_running{process=\"status-host\"} 1\n",
          "status_channel_samples_delivered_total{", "status_channel_samples_dropped_total{",
          "status_channel_last_sample_timestamp_seconds{", "status_memory_total_bytes{",
          "\nprocess_cpu_seconds_total ", "\nprocess_resident_memory_bytes ", "\nprocess_open_fds ",
          "\nprocess_max_fds ", "\nprocess_start_time_seconds ",
          "status_host_info{version=\"" STATUS_VERSION
          "\",plugin_version=\"01.00.00.50700\",configuration=\"(built-in "
          "configuration)\"} 1\n"}) {
        EXPECT_THAT(text, HasSubstr(name)) << name << " in\n" << text;
    }
    std::string output;
    EXPECT_EQ(PromtoolCheck(folder, text, output), 0) << output;
    // Stricter than the exit status: any remark that promtool prints about the metrics fails the
    // test as well.
    EXPECT_EQ(output, "");

    // The Accept header selects the format: the same path that gave the plain text exposition
    // above has to answer in OpenMetrics here.
    const auto open = HttpGet(host.Port(), "/metrics", "application/openmetrics-text;version=1.0.0");
    ASSERT_TRUE(open);
    EXPECT_EQ(open->contentType, "application/openmetrics-text; version=1.0.0; charset=utf-8");
    // OpenMetrics declares an info family without the suffix of its samples, so status_host_info
    // appears in the TYPE line as status_host.
    EXPECT_THAT(open->body, HasSubstr("\n# TYPE status_host info\n"));
    // OpenMetrics ends with this marker. Comparing the last 6 characters also rejects anything
    // that follows it, which a search would miss.
    EXPECT_EQ(open->body.substr(open->body.size() - 6), "# EOF\n");

    const auto missing = HttpGet(host.Port(), "/");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);

    // Exit status 0 shows that status-host handles SIGTERM and ends in an orderly way, instead of
    // being killed by the signal.
    host.Process().Signal(SIGTERM);
    EXPECT_EQ(host.Process().Wait(std::chrono::seconds(60)), 0) << host.Stderr();
}

// Names with quotes, backslashes and a line feed travel from the configuration
// through the plug-in into label values that promtool accepts.
TEST(StatusHostServe, EscapedNamesPassPromtool) {
    TempFolder folder;
    const std::string processName = R"(we"ird\name)";
    // The line feed has to be written as a character reference, because an XML parser turns a
    // literal line break in an attribute into a space. The backslash has no special meaning in XML
    // and arrives as it stands.
    test_support::WriteFile(folder.File("odd.xml"), R"(<?xml version="1.0" encoding="UTF-8"?>
<configuration type=")" + kConfigurationType + R"(">
  <system type="1" name="odd" active="true">
    <module type="256" name="general" active="true">
      <channel type="259" id="1" name="memory &quot;in use&quot;&#10;second line \ here" sampleRate="5"/>
    </module>
    <module type="512" name="odd process" sampleRate="5" active="true">
      <parameter name="processName">we&quot;ird\name</parameter>
      <channel type="515" id="2" name="threads" sampleRate="5"/>
    </module>
  </system>
</configuration>
)");
    ServedStatusHost host(folder, {"--quiet", "--config", "odd.xml"});
    const std::string text = WaitForSeries(host.Port(), "status_process_threads{");
    // In a label value a quote becomes \", a line feed \n and a backslash \\, and the C++ literal
    // doubles each backslash once more. The line feed in the channel name must therefore not split
    // the sample over two lines.
    EXPECT_THAT(
        text,
        HasSubstr("\nstatus_memory_used_bytes{channel_id=\"1\",channel=\"memory \\\"in use\\\"\\nsecond line "
                  "\\\\ here\"} "))
        << text;
    // The name we"ird\name is served with both characters escaped. The value is 0 since no process
    // of that name runs, which is a real reading and not an unreadable state.
    EXPECT_THAT(text, HasSubstr("\nstatus_process_running{process=\"we\\\"ird\\\\name\"} 0\n")) << text;
    std::string output;
    EXPECT_EQ(PromtoolCheck(folder, text, output), 0) << output;
    EXPECT_EQ(output, "");
    host.Process().Signal(SIGTERM);
    EXPECT_EQ(host.Process().Wait(std::chrono::seconds(60)), 0) << host.Stderr();
}

// The scrape configuration that docs/prometheus.md shows, with the rules file
// that it names (the one shipped in monitoring/), is what promtool accepts.
TEST(StatusHostServe, DocumentedConfigurationAndRulesPassPromtool) {
    TempFolder folder;
    const std::vector<std::string> blocks =
        YamlBlocks(test_support::ReadFile(std::string(STATUS_SOURCE_DIR) + "/docs/prometheus.md"));
    // The scrape configuration, the web configuration and its scrape job.
    ASSERT_EQ(blocks.size(), 3u);
    // The file name matters: promtool resolves it relative to prometheus.yml, and the shipped
    // rules are written next to that file under this very name.
    EXPECT_NE(blocks[0].find("rule_files:\n  - status-host-rules.yml\n"), std::string::npos) << blocks[0];
    test_support::WriteFile(folder.File("prometheus.yml"), blocks[0]);
    test_support::WriteFile(folder.File("status-host-rules.yml"),
                            test_support::ReadFile(STATUS_SOURCE_DIR "/monitoring/status-host-rules.yml"));
    std::string output;
    EXPECT_EQ(RunPromtool(folder, {"check", "config", folder.File("prometheus.yml")}, output), 0) << output;
    // The count is exact, so a rule added to or removed from the shipped file has to be followed
    // here.
    EXPECT_NE(output.find("SUCCESS: 10 rules found"), std::string::npos) << output;

    // The documented web configuration is one that status-host reads and
    // promtool accepts (with files at the paths it names).
    std::string error;
    // The block is parsed from memory. The file web.yml is written only afterwards, for promtool.
    const std::optional<status_host::WebConfig> web =
        status_host::ParseWebConfig(blocks[1], folder.File("web.yml"), error);
    ASSERT_TRUE(web) << error;
    EXPECT_TRUE(web->tls);
    EXPECT_EQ(web->users.size(), 1u);
    test_support::WriteFile(folder.File("web.yml"), blocks[1]);
    // The certificate files have to exist before the next check, because promtool loads them along
    // with the web configuration.
    ASSERT_TRUE(MakeServerCertificate(folder));
    EXPECT_EQ(RunPromtool(folder, {"check", "web-config", folder.File("web.yml")}, output), 0) << output;
    EXPECT_NE(blocks[2].find("scheme: https"), std::string::npos) << blocks[2];
}

// Run as an ordinary user (nobody), status-host cannot open root's
// processes or read a missing disk: it serves the unreadable state with the
// plug-in's reasons, and no zero that an alert would take for a measurement
// (no free space of 0, no "not running" for processes that run); the
// processes it cannot open are counted.
TEST(StatusHostServe, WithoutRightsServesTheUnreadableStateNotZeros) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run status-host as another user than the watched process's";
    }
    // Root's, under a name that no other process carries.
    const test_support::ProgramCopy program(test_support::TestChildPath(), "unopened-");
    // Two children, so that the counts expected below are 2. Both objects live until the end of
    // the test, which keeps the processes there while status-host is scraped.
    ChildProcess first = test_support::StartTestChild(program.Path(), 1, false);
    ChildProcess second = test_support::StartTestChild(program.Path(), 1, false);
    TempFolder folder;
    // The folder belongs to root, while status-host runs as another user that must enter it and
    // read the configuration. Group and others get read and execute, but no write.
    std::filesystem::permissions(
        folder.Path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                           std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                           std::filesystem::perms::others_exec);
    // The expectations below find the channels by these ids: 3 is the disk whose path does not
    // exist, and 10 to 12 watch the two children through the unique name of the program copy.
    test_support::WriteFile(folder.File("unreadable.xml"),
                            R"(<?xml version="1.0" encoding="UTF-8"?>
<configuration type=")" + kConfigurationType +
                                R"(">
  <system type="1" name="s" active="true">
    <module type="256" name="machine" active="true">
      <channel type="260" id="3" name="gone disk" sampleRate="5">
        <parameter name="diskPath">/no/such/path</parameter>
      </channel>
    </module>
    <module type="512" name="child" sampleRate="5" active="true">
      <parameter name="processName">)" +
                                program.Name() +
                                R"(</parameter>
      <channel type="513" id="10" name="child load" sampleRate="5"/>
      <channel type="514" id="11" name="child memory" sampleRate="5"/>
      <channel type="515" id="12" name="child threads" sampleRate="5"/>
    </module>
  </system>
</configuration>
)");
    // The second list is the command that starts status-host. setpriv changes to user and group
    // 65534 and drops the supplementary groups, which would otherwise keep root's group rights;
    // "--" ends its own options.
    ServedStatusHost host(folder, {"--quiet", "--config", "unreadable.xml"},
                          {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    // Until the disk's and the threads' latest samples are there.
    std::string text;
    // Both channels are awaited in the same scrape, since the disk and the processes are sampled
    // by different modules. The closing quote after the id keeps 3 from matching an id such as 30.
    test_support::WaitUntil(
        [&] {
            const auto answer = HttpGet(host.Port(), "/metrics");
            text = answer ? answer->body : "";
            return text.find("status_channel_last_sample_timestamp_seconds{channel_id=\"3\"") !=
                       std::string::npos &&
                   text.find("status_channel_last_sample_timestamp_seconds{channel_id=\"12\"") !=
                       std::string::npos;
        },
        std::chrono::seconds(60));
    EXPECT_THAT(text, HasSubstr("status_channel_unreadable{channel_id=\"3\",channel=\"gone disk\",path=\"/no/"
                                "such/path\",reason=\"no such path\"} 1\n"));
    // The pattern stops at "child", the part that the three channel names share, so one pattern
    // serves all the ids.
    for (const char* id : {"10", "11", "12"}) {
        EXPECT_THAT(text, HasSubstr(std::string("status_channel_unreadable{channel_id=\"") + id +
                                    "\",channel=\"child"))
            << id;
    }
    EXPECT_THAT(text, HasSubstr("reason=\"no access to 2 processes\"")) << text;
    // Counting works without the right to open the processes: both children are counted although
    // their threads, memory and load cannot be read.
    EXPECT_THAT(text, HasSubstr("\nstatus_process_num_procs{process=\"" + program.Name() + "\"} 2\n"))
        << text;
    // The configuration has one disk and one watched process, so any sample of these series would
    // belong to a channel that cannot be read. The line feed limits the search to samples.
    for (const char* left :
         {"\nstatus_disk_free_bytes{", "\nstatus_process_threads{", "\nstatus_process_running{",
          "\nstatus_process_resident_bytes{", "\nstatus_process_cpu_load_ratio{"}) {
        EXPECT_THAT(text, Not(HasSubstr(left))) << text;
    }
    std::string output;
    EXPECT_EQ(PromtoolCheck(folder, text, output), 0) << output;
    host.Process().Signal(SIGTERM);
    EXPECT_EQ(host.Process().Wait(std::chrono::seconds(60)), 0) << host.Stderr();
}

// Only a run that serves maps the compression library (zlib, through its
// module); a run without --serve maps neither.
TEST(StatusHostServe, OnlyAServedRunMapsTheCompressionLibrary) {
    auto maps = [](pid_t pid) { return test_support::ReadFile("/proc/" + std::to_string(pid) + "/maps"); };
    TempFolder folder;
    StatusHostProcess plain({"--seconds", "60", "--quiet"}, folder.Path().string());
    // Waiting for the plug-in comes first because the checks for absent libraries would pass
    // trivially on a process that has barely started.
    test_support::WaitUntil(
        [&] { return maps(plain.Pid()).find("Status.Acquisition.so") != std::string::npos; },
        std::chrono::seconds(60));
    // One snapshot serves all three checks, so the absence of the libraries is judged at a moment
    // when the plug-in is certainly mapped.
    const std::string plainMaps = maps(plain.Pid());
    EXPECT_THAT(plainMaps, HasSubstr("Status.Acquisition.so")) << "the run has loaded the plug-in";
    EXPECT_THAT(plainMaps, Not(HasSubstr("status-host-gzip.so")));
    // With the slash, only a file whose name starts with libz.so matches, whatever version number
    // follows.
    EXPECT_THAT(plainMaps, Not(HasSubstr("/libz.so")));
    plain.Signal(SIGTERM);
    EXPECT_EQ(plain.Wait(), 0) << plain.Stderr();

    // The served run is also the control for the plain one: it proves that these file names do
    // show up in the maps when the module is loaded.
    ServedStatusHost served(folder, {"--quiet"});
    const std::string servedMaps = maps(served.Process().Pid());
    EXPECT_THAT(servedMaps, HasSubstr("status-host-gzip.so"));
    EXPECT_THAT(servedMaps, HasSubstr("/libz.so"));
    EXPECT_THAT(served.Stderr(), Not(HasSubstr("warning"))) << "the module is found";
    served.Process().Signal(SIGTERM);
    EXPECT_EQ(served.Process().Wait(std::chrono::seconds(60)), 0) << served.Stderr();
}

// A port another socket listens on, an address that is not this machine's and
// a port out of range: one line on standard error and the documented code.
TEST(StatusHostServe, FailuresAtStart) {
    // The zeroed address asks for port 0, so the kernel picks a free one and getsockname reads it
    // back. The socket stays open through the whole loop, which keeps that port busy for the first
    // case.
    rix::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener.Get(), 1), 0);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string busy = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    const struct {
        std::string serve;
        int exitCode;
        std::string stderrText;
        std::string webConfig;    // a file name in the folder, or none
        bool startsWith = false;  // stderrText is the start of what is printed
    } cases[] = {
        {busy, 6, "status-host: cannot serve metrics on " + busy + ": the port is already in use\n", "",
         false},
        {"192.0.2.1:0", 6,
         "status-host: cannot serve metrics on 192.0.2.1:0: 192.0.2.1 is not an address of this machine\n",
         "", false},
        {"127.0.0.1:70000", 2,
         "status-host: --serve 127.0.0.1:70000: '70000' is not a port (0 to 65535)\nRun 'status-host --help' "
         "for "
         "the options.\n",
         "", false},
        {"127.0.0.1:0", 3,
         "status-host: web.yml:3: 'min_version' is not read here (cert_file, key_file, client_auth_type and "
         "client_ca_file are)\n",
         "web.yml", false},
        {"127.0.0.1:0", 6, "status-host: cannot serve metrics on 127.0.0.1:0: cannot read the certificate ",
         "missing-certificate.yml", true},
        {"127.0.0.1:0", 3,
         "status-host: none.yml: cannot read the web configuration: No such file or directory\n", "none.yml"},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        ChildOptions options;
        // Should the server start against expectation, the run ends by itself after 30 seconds,
        // within the 60 that the wait allows, and the exit code shows the failure.
        options.arguments = {
            std::string(STATUS_BIN_DIR) + "/status-host", "--quiet", "--seconds", "30", "--serve", c.serve};
        // Both files are written whichever one the case names, and none.yml never is, which gives
        // its "No such file" message. In web.yml the rejected key stands on the third line, hence
        // "web.yml:3" in the expected text.
        if (!c.webConfig.empty()) {
            test_support::WriteFile(folder.File("web.yml"),
                                    "tls_server_config:\n  cert_file: a.crt\n"
                                    "  min_version: TLS13\n");
            test_support::WriteFile(folder.File("missing-certificate.yml"),
                                    "tls_server_config:\n  cert_file: none.crt\n  key_file: none.key\n");
            options.arguments.insert(options.arguments.end(), {"--web.config.file", c.webConfig});
        }
        options.workingFolder = folder.Path().string();
        options.stderrPath = folder.File("stderr.txt");
        ChildProcess host(options);
        EXPECT_EQ(host.Wait(std::chrono::seconds(60)), c.exitCode) << c.serve << " " << c.webConfig;
        const std::string printed = test_support::ReadFile(folder.File("stderr.txt"));
        if (c.startsWith) {
            // rfind from position 0 can match only at the very start, so this tests a prefix. What
            // follows the certificate message is left open.
            EXPECT_EQ(printed.rfind(c.stderrText, 0), 0u) << printed;
            // The first line feed has to be the last character, so exactly one line was printed.
            // Empty output would satisfy this comparison, as both sides become npos, but the
            // prefix check before it fails then.
            EXPECT_EQ(printed.find('\n'), printed.size() - 1) << "one line: " << printed;
        } else {
            EXPECT_EQ(printed, c.stderrText) << c.serve << " " << c.webConfig;
        }
    }
}

}  // namespace
}  // namespace status_host_test
