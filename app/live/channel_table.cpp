#include "live/channel_table.h"

#include "text/text_escape.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace status_host {
namespace {

std::string OrDash(const std::optional<uint32_t>& value) {
    return value ? fmt::format("{}", *value) : "-";
}

std::string MeanText(const std::optional<double>& mean) {
    return mean ? fmt::format("{:.1f}", *mean) : "-";
}

std::string RateText(const std::optional<double>& rate) {
    return rate ? fmt::format("{:.2f} Hz", *rate) : "-";
}

// Display width of UTF-8 text, counting code points (good enough for names).
size_t Width(const std::string& text) {
    size_t width = 0;
    for (unsigned char c : text) {
        width += (c & 0xC0) != 0x80 ? 1 : 0;
    }
    return width;
}

std::string PadRight(const std::string& text, size_t width) {
    const size_t have = Width(text);
    return have >= width ? text : text + std::string(width - have, ' ');
}

std::string PadLeft(const std::string& text, size_t width) {
    const size_t have = Width(text);
    return have >= width ? text : std::string(width - have, ' ') + text;
}

}  // namespace

std::string DisplayName(const ChannelInfo& channel) {
    if (KindIsProcess(channel.kind) && !channel.processName.empty() &&
        channel.name.find(channel.processName) == std::string::npos) {
        return channel.name + " (" + channel.processName + ")";
    }
    return channel.name;
}

std::string FormatLatest(const ChannelStatistics& statistics) {
    if (statistics.Count() == 0) {
        return "-";
    }
    if (statistics.LatestNotRunning()) {
        return "not running";
    }
    return fmt::format("{}", *statistics.Latest());
}

std::vector<std::string> ChannelTable(const ChannelCatalog& catalog,
                                      const std::vector<ChannelStatistics>& statistics, bool withLatest,
                                      const ChannelMarks& marks, size_t columns) {
    struct Row {
        std::vector<std::string> cells;
    };
    std::vector<std::string> header = {"id", "channel", "unit"};
    if (withLatest) {
        header.push_back("latest");
    }
    for (const char* name : {"min", "mean", "max", "samples", "rate"}) {
        header.push_back(name);
    }
    const auto& channels = catalog.Channels();
    const bool withNotes = std::any_of(channels.begin(), channels.end(), [&](const ChannelInfo& channel) {
        return channel.active && marks.count(channel.id) != 0;
    });
    if (withNotes) {
        header.push_back("note");
    }
    std::vector<Row> rows;
    rows.push_back({header});
    for (size_t i = 0; i < channels.size(); ++i) {
        const ChannelInfo& channel = channels[i];
        if (!channel.active) {
            continue;
        }
        const ChannelStatistics& s = i < statistics.size() ? statistics[i] : ChannelStatistics();
        std::vector<std::string> cells = {fmt::format("{}", channel.id), TerminalText(DisplayName(channel)),
                                          KindUnit(channel.kind)};
        if (withLatest) {
            cells.push_back(FormatLatest(s));
        }
        cells.push_back(OrDash(s.Min()));
        cells.push_back(MeanText(s.Mean()));
        cells.push_back(OrDash(s.Max()));
        std::string count = fmt::format("{}", s.Count());
        if (s.NotRunningCount() > 0) {
            count += fmt::format(" ({} not running)", s.NotRunningCount());
        }
        cells.push_back(count);
        cells.push_back(RateText(s.AchievedRate()));
        if (withNotes) {
            const auto mark = marks.find(channel.id);
            cells.push_back(mark != marks.end() ? mark->second : "");
        }
        rows.push_back({cells});
    }
    // Numbers get room to grow, so the live table does not shift as values arrive.
    std::vector<size_t> widths(header.size(), 7);
    widths[0] = widths[2] = 0;
    widths[1] = 20;
    for (const Row& row : rows) {
        for (size_t c = 0; c < row.cells.size(); ++c) {
            widths[c] = std::max(widths[c], Width(row.cells[c]));
        }
    }
    // A column cut inside would show a wrong number (71775.0 as 71): drop it whole.
    size_t shown = header.size();
    auto widthOf = [&](size_t count) {
        size_t width = 0;
        for (size_t c = 0; c < count; ++c) {
            width += widths[c] + (c > 0 ? 2 : 0);
        }
        return width;
    };
    while (columns > 0 && shown > 2 && widthOf(shown) > columns) {
        --shown;
    }
    std::vector<std::string> lines;
    for (const Row& row : rows) {
        std::string line;
        for (size_t c = 0; c < std::min(shown, row.cells.size()); ++c) {
            // Names, units and notes read left-aligned, numbers right-aligned.
            const bool left = c == 1 || c == 2 || (withNotes && c + 1 == header.size());
            if (c > 0) {
                line += "  ";
            }
            line += left ? PadRight(row.cells[c], widths[c]) : PadLeft(row.cells[c], widths[c]);
        }
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

std::string FormatDuration(double seconds) {
    const auto whole = static_cast<long long>(std::max(0.0, std::floor(seconds)));
    return fmt::format("{:02}:{:02}:{:02}", whole / 3600, whole / 60 % 60, whole % 60);
}

}  // namespace status_host
