// The live values as Prometheus metrics: the text exposition format (0.0.4)
// and OpenMetrics 1.0.0, chosen by the scraper's Accept header. Names follow
// the ecosystem's conventions (base units, _bytes, _ratio, _total); the table
// is in docs/prometheus.md. Everything that does not change during a run (label
// sets, escaped names) is built once; a scrape only reads the latest values.
#pragma once

#include "os/tool_os.h"
#include "run/channel_catalog.h"
#include "metrics/latest_values.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace status_host {

enum class ExpositionFormat { Prometheus, OpenMetrics };

// OpenMetrics when the Accept header prefers it to the text format.
ExpositionFormat FormatForAccept(std::string_view accept);
const char* ContentType(ExpositionFormat format);

// A label value as both formats require: backslash, double quote and line
// feed escaped.
std::string EscapeLabelValue(std::string_view text);

struct ExporterInfo {
    std::string hostVersion;    // status-host's own
    std::string pluginVersion;  // "" when the plug-in did not trace it
    std::string configuration;  // the user's file, or what stands for the built-in one
    std::string diskFallback;   // the folder a disk channel without diskPath measures
    // The size in bytes of the file system that holds a path, for the free
    // ratio that alerts need (the plug-in measures only the free space);
    // nullopt when unknown. Without it no size is served.
    std::function<std::optional<uint64_t>(const std::string& path)> diskSize;
    // The machine's physical memory in bytes, for the used share; nullopt when
    // unknown. Without it no total is served.
    std::function<std::optional<uint64_t>()> memorySize;
    // status-host's own process figures, read at each scrape; null for none.
    std::function<os::OwnProcessFigures()> ownProcess;
    // The channels that the plug-in said it could not read in this run: id ->
    // its reason, read at each scrape; null for none.
    std::function<std::map<DWORD, std::string>()> unreadable;
    // The running processes of each watched name (UTF-8), counted at each
    // scrape as the plug-in finds them, those it may not open included; one
    // count per name, nullopt when no process list can be had, null for none.
    std::function<std::optional<std::vector<uint32_t>>(const std::vector<std::string>& names)> processCounts;
};

class MetricsExposition {
public:
    MetricsExposition(const ChannelCatalog& catalog, const ExporterInfo& info);

    // Appends the exposition of the values in `latest` (one slot per channel
    // of the catalog) to `out`.
    void Render(const LatestValues& latest, ExpositionFormat format, std::string& out) const;

private:
    // Each sample line starts with its name and labels, built once.
    struct Series {
        size_t index;  // in the catalog and in LatestValues
        DWORD id;
        ChannelKind kind;
        std::string value;      // "status_..._bytes{channel_id=...} "
        std::string counter;    // loads: "status_..._seconds_total{channel_id=...} "
        std::string delivered;  // and so on for the channel's counters
        std::string dropped;
        std::string lastSample;
        std::string unreadable;  // "status_channel_unreadable{...": the reason or "}" follows
        std::string size;        // "status_disk_size_bytes{...} ", memory: "status_memory_total_bytes{...} "
        std::string path;        // disk channels: the path measured
    };
    // The channels that watch one process name, by what they tell of it.
    struct ProcessName {
        std::string label;                                         // process="..."
        std::string running;                                       // "status_process_running{process=...} "
        std::string count;                                         // "status_process_num_procs{process=...} "
        std::vector<size_t> evidence[kRunningEvidenceRanks] = {};  // channel indexes by RunningEvidence
    };
    // The HELP, TYPE and UNIT lines of every family, in one format.
    struct Headers {
        std::string values[kChannelKindCount];    // by ChannelKind
        std::string counters[kChannelKindCount];  // "" for a kind without a counter
        std::string running;
        std::string processCount;
        std::string delivered;
        std::string dropped;
        std::string lastSample;
        std::string unreadable;
        std::string diskSize;
        std::string memoryTotal;
        std::string ownProcess[5];  // by OwnFigure
        std::string info;
    };

    std::vector<Series> series_;  // active channels, in configuration order
    std::vector<ProcessName> processes_;
    std::vector<std::string> processNames_;  // by processes_, for processCounts_
    Headers headers_[2];                     // by ExpositionFormat
    std::string info_;                       // the info metric's sample line
    std::function<std::optional<uint64_t>(const std::string&)> diskSize_;
    std::function<std::map<DWORD, std::string>()> unreadable_;
    std::function<std::optional<uint64_t>()> memorySize_;
    std::function<os::OwnProcessFigures()> ownProcess_;
    std::function<std::optional<std::vector<uint32_t>>(const std::vector<std::string>&)> processCounts_;
};

}  // namespace status_host
