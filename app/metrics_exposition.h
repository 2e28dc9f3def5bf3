// The live values as Prometheus metrics: the text exposition format (0.0.4)
// and OpenMetrics 1.0.0, chosen by the scraper's Accept header. Names follow
// the ecosystem's conventions (base units, _bytes, _ratio, _total); the table
// is in docs/prometheus.md. Everything that does not change during a run (label
// sets, escaped names) is built once; a scrape only reads the latest values.
#pragma once

#include "channel_catalog.h"
#include "latest_values.h"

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
    std::string pluginVersion;  // "" when the plug-in did not trace it
    std::string configuration;  // the user's file, or what stands for the built-in one
    std::string diskFallback;   // the folder a disk channel without diskPath measures
};

class MetricsExposition {
public:
    MetricsExposition(const ChannelCatalog& catalog, const ExporterInfo& info);

    // Appends the exposition of the values in `latest` (one slot per channel
    // of the catalog) to `out`.
    void Render(const LatestValues& latest, ExpositionFormat format, std::string& out) const;

private:
    struct Series {
        size_t index;  // in the catalog and in LatestValues
        ChannelKind kind;
        std::string labels;         // channel_id, channel and the kind's own labels
        std::string counterLabels;  // channel_id and channel
    };
    // The channels that watch one process name, by what they tell of it.
    struct ProcessName {
        std::string labels;
        std::vector<size_t> threadCount;
        std::vector<size_t> cpuLoad;
        std::vector<size_t> workingSet;
    };

    std::vector<Series> series_;  // active channels, in configuration order
    std::vector<ProcessName> processes_;
    std::string infoLabels_;
};

}  // namespace status_host
