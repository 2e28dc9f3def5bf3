/*
 * Turns the readings in LatestValues into the text a scraper fetches, in one of two formats. The
 * constructor does the slow part once: for each active channel it builds the start of every sample
 * line up to the space before the number, and it writes the header lines in both formats. Render
 * then copies the readings, asks the optional callbacks for what only the scrape can know, and
 * appends numbers to those prepared starts. FormatForAccept picks the format, and the caller
 * passes the same one to ContentType and Render. Both formats want a family's lines in one block,
 * which is why Render loops over families outside and channels inside.
 */
#include "metrics/metrics_exposition.h"

#include "metrics/http_request.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <optional>

namespace status_host {
namespace {

// Being 64-bit, it widens the product in AppendScaled: the largest uint32_t value times 2^20 stays
// below 2^52, where a 32-bit product would already wrap at 4096 MB.
constexpr uint64_t kBytesPerMb = uint64_t{1} << 20;

// Decides the suffix that SampleName adds and the type word that AppendHeader writes.
enum class Type { Gauge, Counter, Info };

// The strings are stored as bare pointers, so they must outlive the Family; string literals do.
// The unit must be "" rather than null, because AppendHeader reads its first character.
struct Family {
    const char* name;  // OpenMetrics family name: without _total or _info
    Type type;
    const char* unit;  // OpenMetrics UNIT, "" for none
    const char* help;
};

// Its samples carry the same labels as the free-space value of the channel, so a query can divide
// one by the other directly. The memory total pairs with used memory in the same way.
constexpr Family kDiskSize{"status_disk_size_bytes", Type::Gauge, "bytes",
                           "Size of the file system that holds path, read by status-host at the scrape."};
constexpr Family kMemoryTotal{"status_memory_total_bytes", Type::Gauge, "bytes",
                              "Physical memory of the machine, read by status-host at the scrape."};
constexpr Family kProcessRunning{"status_process_running", Type::Gauge, "",
                                 "1 while a process of the name runs, 0 while none does."};
// Not "_count": that suffix belongs to summaries and histograms.
constexpr Family kProcessCount{
    "status_process_num_procs", Type::Gauge, "",
    "Running processes of the name in a process list taken at the scrape, those that status-host may not "
    "open included."};
// The name stops before "_total": SampleName adds it, so writing it here would double it on every
// sample line.
constexpr Family kDelivered{"status_channel_samples_delivered", Type::Counter, "",
                            "Samples of the channel that the plug-in delivered and status-host took in."};
constexpr Family kDropped{"status_channel_samples_dropped", Type::Counter, "",
                          "Samples of the channel that the plug-in delivered but status-host dropped (its "
                          "queue was full)."};
constexpr Family kLastSample{"status_channel_last_sample_timestamp_seconds", Type::Gauge, "seconds",
                             "Time stamp of the channel's latest sample, in seconds since the Unix epoch."};
constexpr Family kUnreadable{
    "status_channel_unreadable", Type::Gauge, "",
    "1 once the plug-in said in this run that it could not read the channel's value "
    "(reason says why), else 0; while 1, a value of 0 is left out: it is the fallback, "
    "not a measurement."};
// status-host's own process, under the names and help texts that every
// exporter serves.
enum OwnFigure { kOwnCpu, kOwnResident, kOwnOpenFds, kOwnMaxFds, kOwnStart, kOwnFigures };
// Indexed by OwnFigure, so the rows must keep the order of the enum. Headers::ownProcess has a
// fixed length of 5 and must grow along with kOwnFigures.
constexpr Family kOwnProcess[kOwnFigures] = {
    {"process_cpu_seconds", Type::Counter, "seconds", "Total user and system CPU time spent in seconds."},
    {"process_resident_memory_bytes", Type::Gauge, "bytes", "Resident memory size in bytes."},
    {"process_open_fds", Type::Gauge, "", "Number of open file descriptors."},
    {"process_max_fds", Type::Gauge, "", "Maximum number of open file descriptors."},
    {"process_start_time_seconds", Type::Gauge, "seconds",
     "Start time of the process since unix epoch in seconds."},
};
constexpr Family kInfo{
    "status_host", Type::Info, "",
    "status-host's version, the plug-in's and the configuration that status-host runs; always 1."};

// The family of a kind's latest values.
constexpr Family GaugeFamily(ChannelKind kind) {
    const KindMetric& metric = KindInfo(kind).gauge;
    return Family{metric.name, Type::Gauge, metric.unit, metric.help};
}

// The family of a kind's integrated values, for kinds that have one.
constexpr Family CounterFamily(ChannelKind kind) {
    // Call this only after checking that the kind's counter name is not null: SampleName and
    // AppendHeader both read the name as a string.
    const KindMetric& metric = KindInfo(kind).counter;
    return Family{metric.name, Type::Counter, metric.unit, metric.help};
}

// The name of the family's samples.
std::string SampleName(const Family& family) {
    // A counter "process_cpu_seconds" gives samples named "process_cpu_seconds_total", and the
    // info family "status_host" gives "status_host_info"; a gauge keeps its name.
    switch (family.type) {
    case Type::Counter: return std::string(family.name) + "_total";
    case Type::Info: return std::string(family.name) + "_info";
    case Type::Gauge: break;
    }
    return family.name;
}

// The formats disagree on the name in the header. For the delivered counter OpenMetrics announces
// "status_channel_samples_delivered", while the text format must announce the name its samples
// bear, "status_channel_samples_delivered_total". The sample lines are the same in both.
void AppendHeader(std::string& out, const Family& family, ExpositionFormat format) {
    auto to = std::back_inserter(out);
    if (format == ExpositionFormat::OpenMetrics) {
        const char* type = family.type == Type::Counter ? "counter"
                           : family.type == Type::Info  ? "info"
                                                        : "gauge";
        fmt::format_to(to, "# TYPE {0} {1}\n", family.name, type);
        // OpenMetrics wants a family's name to end in its unit, so a family given a unit here
        // needs a name such as "..._bytes" or "..._seconds".
        if (family.unit[0] != '\0') {
            fmt::format_to(to, "# UNIT {0} {1}\n", family.name, family.unit);
        }
        fmt::format_to(to, "# HELP {0} {1}\n", family.name, family.help);
    } else {
        // The text format has no info type: an info metric is a gauge of 1.
        const std::string name = SampleName(family);
        fmt::format_to(to, "# HELP {0} {1}\n# TYPE {0} {2}\n", name, family.help,
                       family.type == Type::Counter ? "counter" : "gauge");
    }
}

// The shortest text that reads back as the same number, without exponents.
void AppendNumber(std::string& out, uint64_t number) {
    // The largest uint64_t has 20 digits, so the conversion cannot run out of room. to_chars
    // writes no terminating zero; the returned pointer marks the end of the text.
    char text[24];
    out.append(text, std::to_chars(std::begin(text), std::end(text), number).ptr);
}

// A uint32_t argument would be ambiguous between the two overloads, so callers widen it to
// uint64_t first.
void AppendNumber(std::string& out, double number) {
    char text[64];
    out.append(text, std::to_chars(std::begin(text), std::end(text), number, std::chars_format::fixed).ptr);
}

// A delivered value in the metric's base unit; a percent becomes a ratio
// exactly: 37 is "0.37", 100 is "1".
void AppendScaled(std::string& out, ValueScale scale, uint32_t value) {
    switch (scale) {
    // Dividing by 100.0 gives the double nearest to the true ratio, and its shortest text is the
    // expected "0.37"; multiplying by 0.01 could be off in the last digit.
    case ValueScale::PercentToRatio: AppendNumber(out, value / 100.0); return;
    case ValueScale::MegabytesToBytes: AppendNumber(out, value * kBytesPerMb); return;
    case ValueScale::Count: AppendNumber(out, uint64_t{value}); return;
    }
}

// A value integrated over time (value x 100 ns) in the base unit times seconds.
void AppendIntegral(std::string& out, ValueScale scale, uint64_t integral) {
    // A load of 50 percent held for 2 seconds has the integral 50 x 20000000 = 1000000000; divided
    // by 1e7 that is 100 percent-seconds, and as a ratio 1 busy second.
    const double valueSeconds = static_cast<double>(integral) / 1e7;
    switch (scale) {
    case ValueScale::PercentToRatio: AppendNumber(out, valueSeconds / 100.0); return;
    case ValueScale::MegabytesToBytes:
        AppendNumber(out, valueSeconds * static_cast<double>(kBytesPerMb));
        return;
    case ValueScale::Count: AppendNumber(out, valueSeconds); return;
    }
}

}  // namespace

ExpositionFormat FormatForAccept(std::string_view accept) {
    double openMetrics = 0.0;
    double text = 0.0;
    for (const HeaderListElement& range : ParseHeaderList(accept)) {
        std::string_view version;
        for (const auto& [key, value] : range.parameters) {
            if (key == "version") {
                version = value;
            }
        }
        // An OpenMetrics range that asks for a version other than 1.0.0 is ignored, since that is
        // the version ContentType declares.
        if (range.name == "application/openmetrics-text" && (version.empty() || version == "1.0.0")) {
            openMetrics = std::max(openMetrics, range.quality);
        } else if (range.name == "text/plain" || range.name == "text/*" || range.name == "*/*") {
            text = std::max(text, range.quality);
        }
    }
    // Without the check against 0, an empty header would tie at 0 and select OpenMetrics for a
    // client that never asked for it.
    return openMetrics > 0.0 && openMetrics >= text ? ExpositionFormat::OpenMetrics
                                                    : ExpositionFormat::Prometheus;
}

const char* ContentType(ExpositionFormat format) {
    return format == ExpositionFormat::OpenMetrics
               ? "application/openmetrics-text; version=1.0.0; charset=utf-8"
               : "text/plain; version=0.0.4; charset=utf-8";
}

// Works in a single pass, so an added backslash is not escaped again: C:\data becomes C:\\data.
// Going byte by byte is fine for UTF-8, whose multi-byte characters contain no ASCII bytes.
std::string EscapeLabelValue(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '\\': escaped += "\\\\"; break;
        case '"': escaped += "\\\""; break;
        case '\n': escaped += "\\n"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

// Copies all it needs, so neither argument is referred to afterwards; whatever the callbacks in
// info capture by reference must still live as long as Render is called. An inactive channel gets
// no series, but the index still counts it, because LatestValues is indexed by catalog position.
MetricsExposition::MetricsExposition(const ChannelCatalog& catalog, const ExporterInfo& info) {
    const std::vector<ChannelInfo>& channels = catalog.Channels();
    for (size_t index = 0; index < channels.size(); ++index) {
        const ChannelInfo& channel = channels[index];
        if (!channel.active) {
            continue;
        }
        // These two labels alone identify the channel's own counters and its last time stamp; the
        // measured value, its size and the unreadable mark use the longer set below, with the path
        // or process. In the format strings "{{" and "}}" stand for literal braces.
        const std::string channelLabels =
            fmt::format("channel_id=\"{}\",channel=\"{}\"", channel.id, EscapeLabelValue(channel.name));
        std::string labels = channelLabels;
        // Both branches are existing strings, so the reference binds without a copy. It is worked
        // out for every kind but used only for disk channels.
        const std::string& path = channel.diskPath.empty() ? info.diskFallback : channel.diskPath;
        if (channel.kind == ChannelKind::FreeDiskSpace) {
            labels += fmt::format(",path=\"{}\"", EscapeLabelValue(path));
        }
        const ChannelKindInfo& kind = KindInfo(channel.kind);
        if (kind.process) {
            const std::string label = fmt::format("process=\"{}\"", EscapeLabelValue(channel.processName));
            labels += "," + label;
            // Channels that watch the same process name share one entry: a CPU load and a thread
            // count of one name give a single status_process_running line, with both channel
            // indexes as evidence under their own ranks.
            auto it = std::find_if(processes_.begin(), processes_.end(),
                                   [&](const ProcessName& process) { return process.label == label; });
            if (it == processes_.end()) {
                processes_.push_back(ProcessName{label, fmt::format("{}{{{}}} ", kProcessRunning.name, label),
                                                 fmt::format("{}{{{}}} ", kProcessCount.name, label)});
                // Grows in step with processes_, because processCounts_ answers by position in
                // this list.
                processNames_.push_back(channel.processName);
                // push_back may have moved the elements, so the iterator has to be taken anew.
                it = std::prev(processes_.end());
            }
            it->evidence[static_cast<size_t>(kind.running)].push_back(index);
        }
        // Filled by position, so the values must follow the member order of Series. The unreadable
        // text is left without its closing brace, for Render to add a reason. Kinds other than
        // used memory and free disk space also get a size text, but Render does not write it for
        // them.
        series_.push_back(Series{
            index, channel.id, channel.kind, fmt::format("{}{{{}}} ", kind.gauge.name, labels),
            kind.counter.name == nullptr
                ? std::string()
                : fmt::format("{}{{{}}} ", SampleName(CounterFamily(channel.kind)), labels),
            fmt::format("{}{{{}}} ", SampleName(kDelivered), channelLabels),
            fmt::format("{}{{{}}} ", SampleName(kDropped), channelLabels),
            fmt::format("{}{{{}}} ", kLastSample.name, channelLabels),
            fmt::format("{}{{{}", kUnreadable.name, labels),
            fmt::format("{}{{{}}} ",
                        channel.kind == ChannelKind::UsedMemory ? kMemoryTotal.name : kDiskSize.name, labels),
            channel.kind == ChannelKind::FreeDiskSpace ? path : std::string()});
    }
    // Headers are prepared for all kinds, watched or not; Render picks those it needs.
    for (const ExpositionFormat format : {ExpositionFormat::Prometheus, ExpositionFormat::OpenMetrics}) {
        Headers& headers = headers_[static_cast<size_t>(format)];
        for (const ChannelKindInfo& kind : kChannelKinds) {
            AppendHeader(headers.values[static_cast<size_t>(kind.kind)], GaugeFamily(kind.kind), format);
            if (kind.counter.name != nullptr) {
                AppendHeader(headers.counters[static_cast<size_t>(kind.kind)], CounterFamily(kind.kind),
                             format);
            }
        }
        AppendHeader(headers.running, kProcessRunning, format);
        AppendHeader(headers.processCount, kProcessCount, format);
        AppendHeader(headers.delivered, kDelivered, format);
        AppendHeader(headers.dropped, kDropped, format);
        AppendHeader(headers.lastSample, kLastSample, format);
        AppendHeader(headers.unreadable, kUnreadable, format);
        AppendHeader(headers.diskSize, kDiskSize, format);
        AppendHeader(headers.memoryTotal, kMemoryTotal, format);
        for (int figure = 0; figure < kOwnFigures; ++figure) {
            AppendHeader(headers.ownProcess[figure], kOwnProcess[figure], format);
        }
        AppendHeader(headers.info, kInfo, format);
    }
    // An empty callback is kept as it is, and Render tests each one before calling it.
    diskSize_ = info.diskSize;
    unreadable_ = info.unreadable;
    memorySize_ = info.memorySize;
    ownProcess_ = info.ownProcess;
    processCounts_ = info.processCounts;
    info_ = fmt::format("{}{{version=\"{}\",plugin_version=\"{}\",configuration=\"{}\"}} 1\n",
                        SampleName(kInfo), EscapeLabelValue(info.hostVersion),
                        EscapeLabelValue(info.pluginVersion), EscapeLabelValue(info.configuration));
}

// Requires latest to have a slot for every channel of the catalog. It only appends to out, and
// changes no member, so two calls differ only through the readings, the callbacks and the format.
void MetricsExposition::Render(const LatestValues& latest, ExpositionFormat format, std::string& out) const {
    // One consistent read of every channel for the whole exposition.
    std::vector<LatestReading> readings(latest.Size());
    for (const Series& series : series_) {
        readings[series.index] = latest.Read(series.index);
    }
    const Headers& headers = headers_[static_cast<size_t>(format)];
    // The plug-in's reason for each channel it could not read, by index.
    const std::map<DWORD, std::string> unreadable =
        unreadable_ ? unreadable_() : std::map<DWORD, std::string>();
    // Translates from channel id to catalog index. The pointers lead into the local map above,
    // which must stay unchanged until Render returns.
    std::vector<const std::string*> reasons(latest.Size(), nullptr);
    for (const Series& series : series_) {
        if (const auto it = unreadable.find(series.id); it != unreadable.end()) {
            reasons[series.index] = &it->second;
        }
    }
    // The value a channel delivers when its read failed: not a measurement.
    auto fallback = [&](size_t index) {
        const LatestReading& reading = readings[index];
        // A reason alone does not hide a value: a channel with a reason and a reading of 12 is
        // still served, and only 0 or "not running" counts as the fallback.
        return reasons[index] != nullptr && (reading.notRunning || reading.value == 0);
    };

    for (const ChannelKindInfo& row : kChannelKinds) {
        const ChannelKind kind = row.kind;
        // Set by the first active channel of the kind, even one without a sample yet, so it also
        // tells the blocks below whether the kind is watched at all.
        bool headed = false;
        for (const Series& series : series_) {
            if (series.kind != kind) {
                continue;
            }
            if (!headed) {
                out += headers.values[static_cast<size_t>(kind)];
                headed = true;
            }
            const LatestReading& reading = readings[series.index];
            if (!reading.present || fallback(series.index)) {
                continue;  // nothing measured yet, or nothing that could be read
            }
            out += series.value;
            AppendScaled(out, row.scale, reading.notRunning ? 0 : reading.value);
            out += '\n';
        }
        // Unlike the value above, the counter is written for unreadable channels too: a counter
        // that came and went would leave gaps in the rates computed from it.
        if (row.counter.name != nullptr && headed) {
            // Counted from the first sample on, so served from the start.
            out += headers.counters[static_cast<size_t>(kind)];
            for (const Series& series : series_) {
                if (series.kind == kind) {
                    out += series.counter;
                    AppendIntegral(out, row.scale, readings[series.index].integral);
                    out += '\n';
                }
            }
        }
        if (kind == ChannelKind::UsedMemory && headed && memorySize_) {
            // Asked once for all channels of the kind, and before the header is written, so an
            // unknown size leaves out the whole family.
            if (const std::optional<uint64_t> size = memorySize_()) {
                out += headers.memoryTotal;
                for (const Series& series : series_) {
                    if (series.kind == kind) {
                        out += series.size;
                        AppendNumber(out, *size);
                        out += '\n';
                    }
                }
            }
        }
        if (kind == ChannelKind::FreeDiskSpace && headed && diskSize_) {
            out += headers.diskSize;
            for (const Series& series : series_) {
                if (series.kind == kind) {
                    // Asked per channel, since each may measure another file system; an unknown
                    // size costs only that channel's line.
                    if (const std::optional<uint64_t> size = diskSize_(series.path)) {
                        out += series.size;
                        AppendNumber(out, *size);
                        out += '\n';
                    }
                }
            }
        }
    }

    if (!processes_.empty()) {
        out += headers.running;
        // The newest sample of the most telling kind decides: a thread count
        // is 0 from the tick after the last process ended, while the CPU load
        // shows "not running" only once the process list has been rebuilt.
        auto newest = [&](const std::vector<size_t>& indexes) -> const LatestReading* {
            const LatestReading* found = nullptr;
            for (const size_t index : indexes) {
                // Yields null when none of the channels has a sample. On equal time stamps the
                // earlier channel in the list stays.
                const LatestReading& reading = readings[index];
                if (reading.present && (!found || reading.timeStamp > found->timeStamp)) {
                    found = &reading;
                }
            }
            return found;
        };
        for (const ProcessName& process : processes_) {
            // Empty until some channel of the name has a sample; a name that stays empty gets no
            // line, neither 1 nor 0.
            std::optional<bool> running;
            bool unknown = false;  // a channel of the name could not read every process
            // Runs through all ranks even after one has decided, because a channel of a later rank
            // can still set unknown and so hold back a 0.
            for (size_t rank = 0; rank < kRunningEvidenceRanks; ++rank) {
                for (const size_t index : process.evidence[rank]) {
                    unknown = unknown || reasons[index] != nullptr;
                }
                const LatestReading* reading = newest(process.evidence[rank]);
                // "!running" asks whether no rank has decided yet, not whether the answer was 0.
                // The first rank with a sample settles it, and a later rank cannot overrule it,
                // even with a newer sample.
                if (reading && !running) {
                    running = static_cast<RunningEvidence>(rank) == RunningEvidence::NotRunningMark
                                  ? !reading->notRunning
                                  : reading->value > 0;
                }
            }
            // None seen is no news of a name whose processes could not all be
            // read: no 0 for an alert to take for an ended process.
            if (running && (*running || !unknown)) {
                out += process.running;
                out += *running ? "1\n" : "0\n";
            }
        }
        const std::optional<std::vector<uint32_t>> counts =
            processCounts_ ? processCounts_(processNames_) : std::nullopt;
        // Counts are matched to names by position, so an answer of another length is dropped whole
        // rather than credited to the wrong names.
        if (counts && counts->size() == processes_.size()) {
            out += headers.processCount;
            for (size_t name = 0; name < processes_.size(); ++name) {
                out += processes_[name].count;
                AppendNumber(out, uint64_t{(*counts)[name]});
                out += '\n';
            }
        }
    }

    if (!series_.empty()) {
        out += headers.unreadable;
        for (const Series& series : series_) {
            out += series.unreadable;
            // Finishes the open label set: with a reason the line ends in ,reason="..."} 1,
            // without one in } 0. The leading comma is right because the labels before it start
            // with channel_id and are never empty. The reason is escaped here, as it is known only
            // at the scrape.
            if (const std::string* reason = reasons[series.index]) {
                out += ",reason=\"";
                out += EscapeLabelValue(*reason);
                out += "\"} 1\n";
            } else {
                out += "} 0\n";
            }
        }
        // Delivered and dropped counts are written before the first sample too, so they start at 0
        // and the first increase shows.
        out += headers.delivered;
        for (const Series& series : series_) {
            out += series.delivered;
            AppendNumber(out, readings[series.index].delivered);
            out += '\n';
        }
        out += headers.dropped;
        for (const Series& series : series_) {
            out += series.dropped;
            AppendNumber(out, readings[series.index].dropped);
            out += '\n';
        }
        out += headers.lastSample;
        for (const Series& series : series_) {
            const LatestReading& reading = readings[series.index];
            // A channel without a sample gets no line; its default 0 would read as a sample from
            // 1970.
            if (reading.present) {
                // Time stamps count 100 ns; the division keeps every digit a double holds.
                out += series.lastSample;
                // A time stamp of 17000000005000000 becomes 1700000000.5, written in fixed
                // notation without an exponent.
                AppendNumber(out, static_cast<double>(reading.timeStamp) / 1e7);
                out += '\n';
            }
        }
    }

    if (ownProcess_) {
        const os::OwnProcessFigures own = ownProcess_();
        // Generic so that the type of each figure selects the matching AppendNumber. A figure
        // without a value is left out together with its header. These samples have no labels,
        // hence a plain space after the name.
        auto serve = [&](OwnFigure figure, const auto& value) {
            if (value) {
                out += headers.ownProcess[figure];
                out += SampleName(kOwnProcess[figure]);
                out += ' ';
                AppendNumber(out, *value);
                out += '\n';
            }
        };
        serve(kOwnCpu, own.cpuSeconds);
        serve(kOwnResident, own.residentBytes);
        serve(kOwnOpenFds, own.openDescriptors);
        serve(kOwnMaxFds, own.maxDescriptors);
        serve(kOwnStart, own.startTimeSeconds);
    }

    out += headers.info;
    // Already a complete line, with its value 1 and the line feed.
    out += info_;
    // OpenMetrics demands this marker as the last line, so a scraper can tell a full answer from a
    // cut one. New families must go above it, and the caller must append nothing after it.
    if (format == ExpositionFormat::OpenMetrics) {
        out += "# EOF\n";
    }
}

}  // namespace status_host
