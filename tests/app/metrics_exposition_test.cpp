#include "metrics/metrics_exposition.h"

#include "run/sample_sink.h"

#include <test_support/temp_folder.h>

#include <nlohmann/json.hpp>

#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::HasSubstr;
using ::testing::Not;

namespace status_host {
namespace {

rix::OutlineNode Node(const char* element, WORD type, const std::string& name,
                      std::vector<rix::OutlineNode> children = {}) {
    rix::OutlineNode node;
    node.element = element;
    node.type = type;
    node.name = name;
    node.children = std::move(children);
    return node;
}

rix::OutlineNode Channel(WORD type, DWORD id, const std::string& name) {
    rix::OutlineNode node = Node("channel", type, name);
    node.id = id;
    node.hasId = true;
    return node;
}

rix::OutlineNode ProcessModule(const std::string& processName, std::vector<rix::OutlineNode> channels) {
    rix::OutlineNode module = Node("module", 512, processName, std::move(channels));
    module.parameters = {{"processName", processName}};
    return module;
}

// CPU load, memory, a disk with and one without a path, and a process whose
// name needs every escape.
ChannelCatalog Catalog() {
    rix::OutlineNode disk = Channel(260, 3, "disk \"tmp\"");
    disk.parameters = {{"diskPath", "/tmp"}};
    rix::OutlineNode inactive = Channel(257, 9, "switched off");
    inactive.active = false;
    rix::OutlineNode general = Node("module", 256, "general",
                                    {Channel(257, 1, "CPU load"), Channel(259, 2, "used memory"), disk,
                                     Channel(258, 4, "host disk"), inactive});
    rix::OutlineNode process = ProcessModule(
        "a\"b\\c\nd", {Channel(513, 10, "load"), Channel(514, 11, "memory"), Channel(515, 12, "threads")});
    rix::Outline outline;
    outline.systems = {Node("system", 1, "one", {general, process})};
    return ChannelCatalog(outline);
}

const ExporterInfo kInfo = [] {
    ExporterInfo info;
    info.hostVersion = "1.2.3";
    info.pluginVersion = "01.00.00.50700";
    info.configuration = "/etc/status \"lab\".xml";
    info.diskFallback = "/opt/status";
    return info;
}();

void Store(LatestValues& latest, const ChannelCatalog& catalog, DWORD id, uint32_t value, int64_t time,
           bool notRunning = false) {
    latest.Store(static_cast<size_t>(catalog.IndexOf(id)), Sample{time, id, value, notRunning});
}

// Every family with a value: units converted, labels escaped, families grouped.
void StoreAll(LatestValues& latest, const ChannelCatalog& catalog) {
    const int64_t t = 17'000'000'000'000'000;  // 1700000000 s
    Store(latest, catalog, 1, 37, t);
    Store(latest, catalog, 2, 1500, t);
    Store(latest, catalog, 3, 2, t);
    Store(latest, catalog, 3, 3, t + 5'000'000);  // the latest counts, delivered twice
    Store(latest, catalog, 4, 0, t);
    Store(latest, catalog, 10, 100, t);
    Store(latest, catalog, 11, 7, t);
    Store(latest, catalog, 12, 4, t);
}

TEST(MetricsExposition, TextFormat) {
    const ChannelCatalog catalog = Catalog();
    LatestValues latest(catalog.Channels().size());
    StoreAll(latest, catalog);
    latest.CountDropped(static_cast<size_t>(catalog.IndexOf(12)));
    std::string out;
    MetricsExposition(catalog, kInfo).Render(latest, ExpositionFormat::Prometheus, out);
    const std::string process = R"(process="a\"b\\c\nd")";
    EXPECT_EQ(
        out,
        R"(# HELP status_cpu_load_ratio CPU load of the whole machine over the latest sample interval (0 to 1).
# TYPE status_cpu_load_ratio gauge
status_cpu_load_ratio{channel_id="1",channel="CPU load"} 0.37
# HELP status_cpu_busy_seconds_total Seconds the whole machine was busy: each sample's load times its interval, summed; rate() is the load over any window (0 to 1).
# TYPE status_cpu_busy_seconds_total counter
status_cpu_busy_seconds_total{channel_id="1",channel="CPU load"} 0
# HELP status_memory_used_bytes Used physical memory (total minus available), in whole MiB.
# TYPE status_memory_used_bytes gauge
status_memory_used_bytes{channel_id="2",channel="used memory"} 1572864000
# HELP status_disk_free_bytes Disk space free for status-host's user on the file system that holds path, in whole MiB.
# TYPE status_disk_free_bytes gauge
status_disk_free_bytes{channel_id="3",channel="disk \"tmp\"",path="/tmp"} 3145728
status_disk_free_bytes{channel_id="4",channel="host disk",path="/opt/status"} 0
# HELP status_process_cpu_load_ratio CPU load of all processes of the name as a share of all processors (0 to 1); 0 while none runs.
# TYPE status_process_cpu_load_ratio gauge
status_process_cpu_load_ratio{channel_id="10",channel="load",)" +
            process + R"(} 1
# HELP status_process_cpu_seconds_total Seconds of all processors that the processes of the name used: each sample's load times its interval, summed; rate() is their share over any window (0 to 1).
# TYPE status_process_cpu_seconds_total counter
status_process_cpu_seconds_total{channel_id="10",channel="load",)" +
            process + R"(} 0
# HELP status_process_resident_bytes Resident memory (working set) of all processes of the name, in whole MiB; 0 while none runs.
# TYPE status_process_resident_bytes gauge
status_process_resident_bytes{channel_id="11",channel="memory",)" +
            process + R"(} 7340032
# HELP status_process_threads Threads of all processes of the name; 0 while none runs.
# TYPE status_process_threads gauge
status_process_threads{channel_id="12",channel="threads",)" +
            process + R"(} 4
# HELP status_process_running 1 while a process of the name runs, 0 while none does.
# TYPE status_process_running gauge
status_process_running{)" +
            process + R"(} 1
# HELP status_channel_unreadable 1 once the plug-in said in this run that it could not read the channel's value (reason says why), else 0; while 1, a value of 0 is left out: it is the fallback, not a measurement.
# TYPE status_channel_unreadable gauge
status_channel_unreadable{channel_id="1",channel="CPU load"} 0
status_channel_unreadable{channel_id="2",channel="used memory"} 0
status_channel_unreadable{channel_id="3",channel="disk \"tmp\"",path="/tmp"} 0
status_channel_unreadable{channel_id="4",channel="host disk",path="/opt/status"} 0
status_channel_unreadable{channel_id="10",channel="load",)" +
            process + R"(} 0
status_channel_unreadable{channel_id="11",channel="memory",)" +
            process + R"(} 0
status_channel_unreadable{channel_id="12",channel="threads",)" +
            process + R"(} 0
# HELP status_channel_samples_delivered_total Samples of the channel that the plug-in delivered and status-host took in.
# TYPE status_channel_samples_delivered_total counter
status_channel_samples_delivered_total{channel_id="1",channel="CPU load"} 1
status_channel_samples_delivered_total{channel_id="2",channel="used memory"} 1
status_channel_samples_delivered_total{channel_id="3",channel="disk \"tmp\""} 2
status_channel_samples_delivered_total{channel_id="4",channel="host disk"} 1
status_channel_samples_delivered_total{channel_id="10",channel="load"} 1
status_channel_samples_delivered_total{channel_id="11",channel="memory"} 1
status_channel_samples_delivered_total{channel_id="12",channel="threads"} 1
# HELP status_channel_samples_dropped_total Samples of the channel that the plug-in delivered but status-host dropped (its queue was full).
# TYPE status_channel_samples_dropped_total counter
status_channel_samples_dropped_total{channel_id="1",channel="CPU load"} 0
status_channel_samples_dropped_total{channel_id="2",channel="used memory"} 0
status_channel_samples_dropped_total{channel_id="3",channel="disk \"tmp\""} 0
status_channel_samples_dropped_total{channel_id="4",channel="host disk"} 0
status_channel_samples_dropped_total{channel_id="10",channel="load"} 0
status_channel_samples_dropped_total{channel_id="11",channel="memory"} 0
status_channel_samples_dropped_total{channel_id="12",channel="threads"} 1
# HELP status_channel_last_sample_timestamp_seconds Time stamp of the channel's latest sample, in seconds since the Unix epoch.
# TYPE status_channel_last_sample_timestamp_seconds gauge
status_channel_last_sample_timestamp_seconds{channel_id="1",channel="CPU load"} 1700000000
status_channel_last_sample_timestamp_seconds{channel_id="2",channel="used memory"} 1700000000
status_channel_last_sample_timestamp_seconds{channel_id="3",channel="disk \"tmp\""} 1700000000.5
status_channel_last_sample_timestamp_seconds{channel_id="4",channel="host disk"} 1700000000
status_channel_last_sample_timestamp_seconds{channel_id="10",channel="load"} 1700000000
status_channel_last_sample_timestamp_seconds{channel_id="11",channel="memory"} 1700000000
status_channel_last_sample_timestamp_seconds{channel_id="12",channel="threads"} 1700000000
# HELP status_host_info status-host's version, the plug-in's and the configuration that status-host runs; always 1.
# TYPE status_host_info gauge
status_host_info{version="1.2.3",plugin_version="01.00.00.50700",configuration="/etc/status \"lab\".xml"} 1
)");
}

// OpenMetrics names families without _total and _info, adds UNIT lines and
// ends with # EOF; the samples are those of the text format.
TEST(MetricsExposition, OpenMetricsFormat) {
    const ChannelCatalog catalog = Catalog();
    LatestValues latest(catalog.Channels().size());
    StoreAll(latest, catalog);
    std::string out;
    MetricsExposition(catalog, kInfo).Render(latest, ExpositionFormat::OpenMetrics, out);
    for (const char* expected : {
             "# TYPE status_cpu_load_ratio gauge\n# UNIT status_cpu_load_ratio ratio\n# HELP "
             "status_cpu_load_ratio ",
             "# TYPE status_memory_used_bytes gauge\n# UNIT status_memory_used_bytes bytes\n",
             "# TYPE status_process_threads gauge\n# HELP status_process_threads ",
             "# TYPE status_channel_samples_delivered counter\n# HELP status_channel_samples_delivered ",
             "\nstatus_channel_samples_delivered_total{channel_id=\"3\",channel=\"disk \\\"tmp\\\"\"} 2\n",
             "# TYPE status_channel_last_sample_timestamp_seconds gauge\n"
             "# UNIT status_channel_last_sample_timestamp_seconds seconds\n",
             "# TYPE status_host info\n# HELP status_host ",
             "\nstatus_host_info{version=\"1.2.3\",plugin_version=\"01.00.00.50700\",configuration=\"/etc/"
             "status "
             "\\\"lab\\\".xml\"} 1\n"
             "# EOF\n",
         }) {
        EXPECT_THAT(out, HasSubstr(expected)) << expected;
    }
    EXPECT_THAT(out, Not(HasSubstr("_total counter")));
    EXPECT_EQ(out.size() - out.rfind("# EOF\n"), 6u) << "# EOF is the last line";
}

// Before the first sample only the counters (at 0) and the info have values;
// the families are announced already.
TEST(MetricsExposition, BeforeTheFirstSample) {
    const ChannelCatalog catalog = Catalog();
    LatestValues latest(catalog.Channels().size());
    std::string out;
    MetricsExposition(catalog, kInfo).Render(latest, ExpositionFormat::Prometheus, out);
    EXPECT_THAT(out, HasSubstr("# TYPE status_cpu_load_ratio gauge\n# HELP"));
    EXPECT_THAT(out, Not(HasSubstr("status_cpu_load_ratio{")));
    EXPECT_THAT(out, Not(HasSubstr("status_process_running{")));
    EXPECT_THAT(out, Not(HasSubstr("status_channel_last_sample_timestamp_seconds{")));
    EXPECT_THAT(
        out, HasSubstr("status_channel_samples_delivered_total{channel_id=\"12\",channel=\"threads\"} 0\n"));
    EXPECT_THAT(out, Not(HasSubstr("switched off"))) << "inactive channels are not served";
}

// Whether a process of the name runs, from the channels that watch it.
TEST(MetricsExposition, RunningGaugeFollowsTheMostTellingSample) {
    struct Case {
        const char* what;
        std::vector<std::tuple<DWORD, uint32_t, int64_t, bool>> samples;  // id, value, time, not running
        const char* expected;  // the gauge's value, "" for no series
    };
    const Case cases[] = {
        {"threads above 0", {{12, 3, 1, false}}, "1"},
        // The process ended: its threads are 0 at once, the CPU load is not yet 255.
        {"threads 0 though the CPU load has a value", {{10, 0, 5, false}, {12, 0, 5, false}}, "0"},
        {"CPU load alone, not running", {{10, 255, 1, true}}, "0"},
        {"CPU load alone, running", {{10, 0, 1, false}}, "1"},
        {"working set alone, 0", {{11, 0, 1, false}}, "0"},
        {"working set alone, above 0", {{11, 2, 1, false}}, "1"},
        {"a newer thread count of a second module decides", {{12, 2, 1, false}, {22, 0, 2, false}}, "0"},
        {"an older thread count of a second module does not", {{12, 2, 3, false}, {22, 0, 2, false}}, "1"},
        {"no sample yet", {}, ""},
    };
    rix::Outline outline;
    outline.systems = {Node("system", 1, "one",
                            {ProcessModule("p", {Channel(513, 10, "load"), Channel(514, 11, "memory"),
                                                 Channel(515, 12, "threads")}),
                             ProcessModule("p", {Channel(515, 22, "threads too")})})};
    const ChannelCatalog catalog(outline);
    const MetricsExposition exposition(catalog, kInfo);
    for (const Case& c : cases) {
        LatestValues latest(catalog.Channels().size());
        for (const auto& [id, value, time, notRunning] : c.samples) {
            Store(latest, catalog, id, value, time, notRunning);
        }
        std::string out;
        exposition.Render(latest, ExpositionFormat::Prometheus, out);
        const std::string prefix = "\nstatus_process_running{process=\"p\"} ";
        const size_t at = out.find(prefix);
        const std::string value =
            at == std::string::npos
                ? ""
                : out.substr(at + prefix.size(), out.find('\n', at + 1) - at - prefix.size());
        EXPECT_EQ(value, c.expected) << c.what;
        EXPECT_EQ(out.find("status_process_running{", at + prefix.size()), std::string::npos)
            << "one series per name";
    }
}

// The sizes come from the readers the exporter is given, once a scrape: the
// file systems of the paths that the disk channels measure, and the memory
// beside the used memory; an unknown size is left out.
TEST(MetricsExposition, SizesFromTheReaders) {
    const ChannelCatalog catalog = Catalog();
    LatestValues latest(catalog.Channels().size());
    StoreAll(latest, catalog);
    ExporterInfo info = kInfo;
    info.memorySize = [] { return std::optional<uint64_t>(8'589'934'592); };
    std::vector<std::string> asked;
    info.diskSize = [&asked](const std::string& path) -> std::optional<uint64_t> {
        asked.push_back(path);
        return path == "/tmp" ? std::optional<uint64_t>(5'000'000'000) : std::nullopt;
    };
    std::string out;
    MetricsExposition(catalog, info).Render(latest, ExpositionFormat::Prometheus, out);
    EXPECT_NE(
        out.find("status_disk_free_bytes{channel_id=\"4\",channel=\"host disk\",path=\"/opt/status\"} 0\n"
                 "# HELP status_disk_size_bytes Size of the file system that holds path, read by status-host "
                 "at the scrape.\n"
                 "# TYPE status_disk_size_bytes gauge\n"
                 "status_disk_size_bytes{channel_id=\"3\",channel=\"disk \\\"tmp\\\"\",path=\"/tmp\"} "
                 "5000000000\n"
                 "# HELP status_process_cpu_load_ratio"),
        std::string::npos)
        << out;
    EXPECT_EQ(asked, (std::vector<std::string>{"/tmp", "/opt/status"}));
    EXPECT_THAT(
        out, HasSubstr("status_memory_used_bytes{channel_id=\"2\",channel=\"used memory\"} 1572864000\n"
                       "# HELP status_memory_total_bytes Physical memory of the machine, read by status-host "
                       "at the scrape.\n"
                       "# TYPE status_memory_total_bytes gauge\n"
                       "status_memory_total_bytes{channel_id=\"2\",channel=\"used memory\"} 8589934592\n"));
    // An unknown total is left out with its header.
    info.memorySize = [] { return std::optional<uint64_t>(); };
    std::string unknown;
    MetricsExposition(catalog, info).Render(latest, ExpositionFormat::Prometheus, unknown);
    EXPECT_THAT(unknown, Not(HasSubstr("status_memory_total_bytes")));
}

// The count of each watched name comes from the reader, asked once a scrape
// with each name once; it follows the running gauge, is served while the
// name's processes cannot be opened (their running 0 is not), and is left out
// with its header when no process list can be had.
TEST(MetricsExposition, ProcessCountsFromTheReader) {
    rix::Outline outline;
    outline.systems = {Node("system", 1, "one",
                            {ProcessModule("p", {Channel(515, 12, "threads")}),
                             ProcessModule("q\"r", {Channel(515, 22, "threads")}),
                             ProcessModule("p", {Channel(514, 31, "memory")})})};
    const ChannelCatalog catalog(outline);
    LatestValues latest(catalog.Channels().size());
    Store(latest, catalog, 12, 0, 1);
    Store(latest, catalog, 22, 0, 1);
    std::vector<std::vector<std::string>> asked;
    std::optional<std::vector<uint32_t>> counts = std::vector<uint32_t>{6, 0};
    ExporterInfo info = kInfo;
    info.processCounts = [&](const std::vector<std::string>& names) {
        asked.push_back(names);
        return counts;
    };
    std::map<DWORD, std::string> unreadable;
    info.unreadable = [&unreadable] { return unreadable; };
    const MetricsExposition exposition(catalog, info);
    const std::string countFamily =
        "# HELP status_process_num_procs Running processes of the name in a process list taken at the "
        "scrape, "
        "those that status-host may not open included.\n"
        "# TYPE status_process_num_procs gauge\n";

    std::string out;
    exposition.Render(latest, ExpositionFormat::Prometheus, out);
    EXPECT_THAT(out, HasSubstr("status_process_running{process=\"p\"} 0\n"
                               "status_process_running{process=\"q\\\"r\"} 0\n" +
                               countFamily +
                               "status_process_num_procs{process=\"p\"} 6\n"
                               "status_process_num_procs{process=\"q\\\"r\"} 0\n"
                               "# HELP status_channel_unreadable "));
    EXPECT_EQ(asked, (std::vector<std::vector<std::string>>{{"p", "q\"r"}}));

    // Six processes that could not be opened: counted, and no running 0.
    unreadable = {{12, "no access to 6 processes"}};
    out.clear();
    exposition.Render(latest, ExpositionFormat::Prometheus, out);
    EXPECT_THAT(out, HasSubstr("\nstatus_process_num_procs{process=\"p\"} 6\n"));
    EXPECT_THAT(out, Not(HasSubstr("status_process_running{process=\"p\"}")));

    counts.reset();
    out.clear();
    exposition.Render(latest, ExpositionFormat::Prometheus, out);
    EXPECT_THAT(out, Not(HasSubstr("status_process_num_procs")));
    EXPECT_THAT(out, HasSubstr("status_process_running{process=\"q\\\"r\"} 0\n"));
}

// status-host's own process under the names every exporter serves, just
// before the info; a figure that could not be read is left out with its header.
TEST(MetricsExposition, OwnProcessFigures) {
    const ChannelCatalog catalog = Catalog();
    LatestValues latest(catalog.Channels().size());
    ExporterInfo info = kInfo;
    os::OwnProcessFigures figures;
    figures.cpuSeconds = 1.25;
    figures.residentBytes = 12'582'912;
    figures.openDescriptors = 9;
    figures.startTimeSeconds = 1'700'000'000.5;
    info.ownProcess = [&figures] { return figures; };
    std::string out;
    MetricsExposition(catalog, info).Render(latest, ExpositionFormat::Prometheus, out);
    EXPECT_THAT(out, HasSubstr(R"(status_channel_last_sample_timestamp_seconds gauge
# HELP process_cpu_seconds_total Total user and system CPU time spent in seconds.
# TYPE process_cpu_seconds_total counter
process_cpu_seconds_total 1.25
# HELP process_resident_memory_bytes Resident memory size in bytes.
# TYPE process_resident_memory_bytes gauge
process_resident_memory_bytes 12582912
# HELP process_open_fds Number of open file descriptors.
# TYPE process_open_fds gauge
process_open_fds 9
# HELP process_start_time_seconds Start time of the process since unix epoch in seconds.
# TYPE process_start_time_seconds gauge
process_start_time_seconds 1700000000.5
# HELP status_host_info )"))
        << out;
    EXPECT_THAT(out, Not(HasSubstr("process_max_fds")));
    std::string open;
    MetricsExposition(catalog, info).Render(latest, ExpositionFormat::OpenMetrics, open);
    EXPECT_THAT(open, HasSubstr("# TYPE process_cpu_seconds counter\n# UNIT process_cpu_seconds seconds\n"));
}

// A process CPU load of an empty process list (255) is served as 0.
TEST(MetricsExposition, NotRunningCpuLoadIsZero) {
    const ChannelCatalog catalog = Catalog();
    LatestValues latest(catalog.Channels().size());
    Store(latest, catalog, 10, 255, 1, true);
    std::string out;
    MetricsExposition(catalog, kInfo).Render(latest, ExpositionFormat::Prometheus, out);
    EXPECT_THAT(out, HasSubstr("status_process_cpu_load_ratio{channel_id=\"10\",channel=\"load\",process="
                               "\"a\\\"b\\\\c\\nd\"} 0\n"))
        << out;
}

// The data callback counts what the full queue refuses against its channel.
TEST(MetricsExposition, DropsAreCountedPerChannel) {
    const ChannelCatalog catalog = Catalog();
    LatestValues latest(catalog.Channels().size());
    SampleQueue queue(2);
    SampleSink sink(catalog, queue, &latest);
    const LONGLONG time = 1;
    const uint8_t load = 5;
    const uint32_t threads = 4;
    for (int i = 0; i < 3; ++i) {
        sink.Deliver(1, 1, &time, &load);
    }
    sink.Deliver(12, 1, &time, &threads);
    EXPECT_EQ(latest.Read(static_cast<size_t>(catalog.IndexOf(1))).dropped, 1u);
    EXPECT_EQ(latest.Read(static_cast<size_t>(catalog.IndexOf(12))).dropped, 1u);
    EXPECT_EQ(latest.Read(static_cast<size_t>(catalog.IndexOf(2))).dropped, 0u);
    EXPECT_EQ(queue.Dropped(), 2u);
}

// A channel that the plug-in said it could not read: its fallback value (0, "not
// running") is left out, a 0 of the running gauge too, so that no alert takes
// it for a measurement; the unreadable gauge names the reason; a value above 0
// is a measurement again.
TEST(MetricsExposition, UnreadableChannelsServeTheirStateNotTheirFallback) {
    const ChannelCatalog catalog = Catalog();
    ExporterInfo info = kInfo;
    std::map<DWORD, std::string> unreadable = {{4, "no such path"},
                                               {10, "no access to 6 processes"},
                                               {11, "no access to 6 processes"},
                                               {12, "no access to 6 processes"}};
    info.unreadable = [&unreadable] { return unreadable; };
    const MetricsExposition exposition(catalog, info);
    const std::string process = R"(process="a\"b\\c\nd")";
    struct Case {
        const char* what;
        uint32_t disk, load, memory, threads;
        bool notRunning;
        std::vector<std::string> served;
        std::vector<std::string> left;
    };
    const Case cases[] = {
        {"nothing could be read",
         0,
         255,
         0,
         0,
         true,
         {R"(status_channel_unreadable{channel_id="4",channel="host disk",path="/opt/status",reason="no such path"} 1)",
          R"(status_channel_unreadable{channel_id="12",channel="threads",)" + process +
              R"(,reason="no access to 6 processes"} 1)",
          R"(status_channel_unreadable{channel_id="3",channel="disk \"tmp\"",path="/tmp"} 0)",
          R"(status_disk_free_bytes{channel_id="3",channel="disk \"tmp\"",path="/tmp"} 3145728)"},
         {"status_disk_free_bytes{channel_id=\"4\"", "status_process_threads{",
          "status_process_resident_bytes{", "status_process_cpu_load_ratio{", "status_process_running{"}},
        {"the readable processes still run",
         5,
         3,
         2,
         7,
         false,
         {R"(status_disk_free_bytes{channel_id="4",channel="host disk",path="/opt/status"} 5242880)",
          R"(status_process_threads{channel_id="12",channel="threads",)" + process + "} 7",
          R"(status_process_cpu_load_ratio{channel_id="10",channel="load",)" + process + "} 0.03",
          "status_process_running{" + process + "} 1",
          R"(status_channel_unreadable{channel_id="12",channel="threads",)" + process +
              R"(,reason="no access to 6 processes"} 1)"},
         {}},
    };
    for (const Case& c : cases) {
        LatestValues latest(catalog.Channels().size());
        Store(latest, catalog, 3, 3, 1);
        Store(latest, catalog, 4, c.disk, 1);
        Store(latest, catalog, 10, c.load, 1, c.notRunning);
        Store(latest, catalog, 11, c.memory, 1);
        Store(latest, catalog, 12, c.threads, 1);
        std::string out;
        exposition.Render(latest, ExpositionFormat::Prometheus, out);
        for (const std::string& line : c.served) {
            EXPECT_THAT(out, HasSubstr("\n" + line + "\n")) << c.what;
        }
        for (const std::string& start : c.left) {
            EXPECT_THAT(out, Not(HasSubstr("\n" + start))) << c.what;
        }
    }
    // Without the marks the same zeros are measurements.
    LatestValues latest(catalog.Channels().size());
    Store(latest, catalog, 12, 0, 1);
    std::string out;
    MetricsExposition(catalog, kInfo).Render(latest, ExpositionFormat::Prometheus, out);
    EXPECT_THAT(out, HasSubstr("\nstatus_process_running{" + process + "} 0\n"));
}

// One channel of every kind of the table, each with two samples; with the
// readers of the sizes and a channel that could not be read, every family is
// served.
std::string EveryFamilyExposition() {
    std::vector<rix::OutlineNode> system;
    std::vector<rix::OutlineNode> process;
    DWORD id = 1;
    for (const ChannelKindInfo& row : kChannelKinds) {
        (row.process ? process : system).push_back(Channel(row.typeCodes[0], id++, row.name));
    }
    rix::Outline outline;
    outline.systems = {
        Node("system", 1, "one", {Node("module", 256, "general", system), ProcessModule("p", process)})};
    const ChannelCatalog catalog(outline);
    EXPECT_EQ(catalog.Channels().size(), kChannelKindCount);
    LatestValues latest(catalog.Channels().size());
    for (size_t index = 0; index < catalog.Channels().size(); ++index) {
        latest.Store(index, Sample{1, catalog.Channels()[index].id, 1, false});
        latest.Store(index, Sample{2, catalog.Channels()[index].id, 1, false});
    }
    ExporterInfo info = kInfo;
    info.diskSize = [](const std::string&) { return std::optional<uint64_t>(1 << 30); };
    info.memorySize = [] { return std::optional<uint64_t>(1 << 30); };
    info.unreadable = [] { return std::map<DWORD, std::string>{{1, "access denied"}}; };
    info.processCounts = [](const std::vector<std::string>& names) {
        return std::optional<std::vector<uint32_t>>(std::vector<uint32_t>(names.size(), 1));
    };
    std::string out;
    MetricsExposition(catalog, info).Render(latest, ExpositionFormat::Prometheus, out);
    return out;
}

// Each family of the table is served and is in the metrics table of the
// documentation.
TEST(MetricsExposition, EveryKindIsServedAndDocumented) {
    const std::string out = EveryFamilyExposition();
    const std::string docs = test_support::ReadFile(STATUS_SOURCE_DIR "/docs/prometheus.md");
    for (const ChannelKindInfo& row : kChannelKinds) {
        std::vector<std::string> names = {row.gauge.name};
        if (row.counter.name != nullptr) {
            names.push_back(std::string(row.counter.name) + "_total");
        }
        for (const std::string& name : names) {
            EXPECT_THAT(out, HasSubstr("\n" + name + "{")) << row.name;
            EXPECT_THAT(docs, HasSubstr("| `" + name + "` |")) << row.name << ": the docs' metrics table";
        }
    }
}

// The label names of each series name in an exposition.
std::map<std::string, std::set<std::string>> ServedLabels(const std::string& exposition) {
    std::map<std::string, std::set<std::string>> served;
    std::istringstream lines(exposition);
    const std::regex label(R"(([a-z_]+)="(?:[^"\\]|\\.)*")");
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const size_t brace = line.find('{');
        std::set<std::string>& labels = served[line.substr(0, std::min(brace, line.find(' ')))];
        if (brace == std::string::npos) {
            continue;
        }
        const std::string set = line.substr(brace, line.rfind('}') - brace);
        for (std::sregex_iterator it(set.begin(), set.end(), label), end; it != end; ++it) {
            labels.insert((*it)[1]);
        }
    }
    return served;
}

// Every metric that the shipped dashboard and rules query is served, and every
// label that they select, group or show is a label of a metric that the same
// query reads (or a target label that Prometheus adds).
TEST(MonitoringFiles, QueryOnlyWhatIsServed) {
    const auto served = ServedLabels(EveryFamilyExposition());
    const std::set<std::string> targetLabels = {"instance", "job"};
    const std::regex metric(R"([a-zA-Z_:][a-zA-Z0-9_:]*)");
    const std::regex matchers(R"(\{([^}]*)\})");
    const std::regex selector(R"(([a-z_]+)\s*(?:=~|!~|!=|=))");
    const std::regex grouping(R"((?:by|without|on|ignoring)\s*\(([^)]*)\))");
    const std::regex shown(R"(\{\{\s*(?:\$labels\.)?([a-z_]+)\s*\}\})");
    auto check = [&](const std::string& where, const std::string& query, const std::string& legend) {
        std::set<std::string> labels = targetLabels;
        int metrics = 0;
        for (std::sregex_iterator it(query.begin(), query.end(), metric), end; it != end; ++it) {
            const std::string name = it->str();
            if (name.rfind("status_", 0) != 0) {
                continue;  // functions, keywords, label names, Prometheus's own "up"
            }
            ++metrics;
            const auto found = served.find(name);
            EXPECT_NE(found, served.end()) << where << ": " << name << " is not served";
            if (found != served.end()) {
                labels.insert(found->second.begin(), found->second.end());
            }
        }
        if (metrics == 0) {
            return;  // only Prometheus's own series ("up"): their labels are not ours to check
        }
        std::vector<std::string> used;
        for (std::sregex_iterator it(query.begin(), query.end(), matchers), end; it != end; ++it) {
            const std::string inside = (*it)[1];
            for (std::sregex_iterator m(inside.begin(), inside.end(), selector); m != std::sregex_iterator();
                 ++m) {
                used.push_back((*m)[1]);
            }
        }
        for (std::sregex_iterator it(query.begin(), query.end(), grouping), end; it != end; ++it) {
            const std::string list = (*it)[1];
            const std::regex name(R"([a-z_]+)");
            for (std::sregex_iterator n(list.begin(), list.end(), name); n != std::sregex_iterator(); ++n) {
                used.push_back(n->str());
            }
        }
        for (std::sregex_iterator it(legend.begin(), legend.end(), shown), end; it != end; ++it) {
            used.push_back((*it)[1]);
        }
        for (const std::string& label : used) {
            EXPECT_TRUE(labels.count(label))
                << where << ": label " << label << " of " << query << " " << legend;
        }
    };

    const auto dashboard = nlohmann::json::parse(
        test_support::ReadFile(STATUS_SOURCE_DIR "/monitoring/status-host-dashboard.json"));
    int queries = 0;
    for (const auto& panel : dashboard.at("panels")) {
        for (const auto& target : panel.at("targets")) {
            check("panel " + panel.at("title").get<std::string>(), target.at("expr").get<std::string>(),
                  target.value("legendFormat", ""));
            ++queries;
        }
    }
    for (const auto& variable : dashboard.at("templating").at("list")) {
        if (variable.contains("definition")) {
            check("variable " + variable.at("name").get<std::string>(), variable.at("definition"), "");
        }
    }
    EXPECT_GE(queries, 9) << "CPU, memory, disk, process CPU, memory and threads, running, unreadable, age";

    // The rules file: each expr line with the annotations that follow it.
    std::istringstream rules(test_support::ReadFile(STATUS_SOURCE_DIR "/monitoring/status-host-rules.yml"));
    std::string expr;
    std::string annotations;
    const auto flush = [&] {
        if (!expr.empty()) {
            check("rules", expr, annotations);
        }
        expr.clear();
        annotations.clear();
    };
    for (std::string line; std::getline(rules, line);) {
        const size_t at = line.find("expr: ");
        if (at != std::string::npos) {
            flush();
            expr = line.substr(at + 6);
        } else if (line.find("summary: ") != std::string::npos) {
            annotations = line;
        }
    }
    flush();
}

TEST(EscapeLabelValue, EscapesWhatTheFormatsRequire) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"plain name", "plain name"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"C:\\Program Files", "C:\\\\Program Files"},
        {"two\nlines", "two\\nlines"},
        {"\\n is not a newline", "\\\\n is not a newline"},
        {"tab\tand ünïcode", "tab\tand ünïcode"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(EscapeLabelValue(text), expected) << text;
    }
}

TEST(FormatForAccept, OpenMetricsOnlyWhenPreferred) {
    const std::pair<const char*, ExpositionFormat> cases[] = {
        {"", ExpositionFormat::Prometheus},
        {"*/*", ExpositionFormat::Prometheus},
        {"text/plain", ExpositionFormat::Prometheus},
        {"application/openmetrics-text", ExpositionFormat::OpenMetrics},
        {"Application/OpenMetrics-Text; Version=1.0.0", ExpositionFormat::OpenMetrics},
        // What Prometheus 2.42 sends.
        {"application/openmetrics-text;version=1.0.0,application/openmetrics-text;version=0.0.1;q=0.75,"
         "text/plain;version=0.0.4;q=0.5,*/*;q=0.1",
         ExpositionFormat::OpenMetrics},
        {"application/openmetrics-text;version=0.0.1", ExpositionFormat::Prometheus},
        {"application/openmetrics-text;version=2.0.0", ExpositionFormat::Prometheus},
        {"application/openmetrics-text;q=0.4, text/plain;q=0.5", ExpositionFormat::Prometheus},
        {"text/plain;q=0.5, application/openmetrics-text;q=0.6", ExpositionFormat::OpenMetrics},
        {"application/openmetrics-text;q=0", ExpositionFormat::Prometheus},
        {"application/openmetrics-text;q=nonsense", ExpositionFormat::Prometheus},
        {",,;;=", ExpositionFormat::Prometheus},
    };
    for (const auto& [accept, expected] : cases) {
        EXPECT_EQ(FormatForAccept(accept), expected) << accept;
    }
}

}  // namespace
}  // namespace status_host
