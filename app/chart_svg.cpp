#include "chart_svg.h"

#include "channel_table.h"
#include "chart_axis.h"
#include "iso_time.h"
#include "text_escape.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace status_host {
namespace {

constexpr double kWidth = 1000.0;
constexpr double kLeft = 80.0;
constexpr double kRight = 24.0;
constexpr double kPlotWidth = kWidth - kLeft - kRight;
constexpr double kPlotHeight = 150.0;
constexpr double kPanelTitle = 28.0;   // room for the panel's title above the plot
constexpr double kPanelBottom = 52.0;  // room for the time labels and axis label below it
constexpr double kPanelHeight = kPanelTitle + kPlotHeight + kPanelBottom;
constexpr double kTop = 56.0;  // the document title
// Series with at most this many points also get a marker per sample, so a
// slow channel's few samples are visible.
constexpr size_t kMarkerLimit = 150;

constexpr const char* kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd",
                                    "#ff7f0e", "#8c564b", "#e377c2", "#17becf"};

struct Point {
    int64_t time;
    double value;
};

// Runs of consecutive samples with values; a "not running" sample ends a run.
std::vector<std::vector<Point>> Segments(const std::vector<Sample>& samples) {
    std::vector<std::vector<Point>> segments(1);
    for (const Sample& sample : samples) {
        if (sample.notRunning) {
            if (!segments.back().empty()) {
                segments.emplace_back();
            }
            continue;
        }
        segments.back().push_back({sample.timeStamp, static_cast<double>(sample.value)});
    }
    if (segments.back().empty()) {
        segments.pop_back();
    }
    return segments;
}

// Long runs are reduced to the first, minimum, maximum and last point of each
// pixel column: the line looks the same and the file stays small.
std::vector<Point> Thin(const std::vector<Point>& points, int64_t start, int64_t end) {
    if (points.size() <= static_cast<size_t>(kPlotWidth) * 4 || end <= start) {
        return points;
    }
    std::vector<Point> out;
    const double perColumn = static_cast<double>(end - start) / kPlotWidth;
    size_t i = 0;
    while (i < points.size()) {
        const auto column = static_cast<long long>(static_cast<double>(points[i].time - start) / perColumn);
        size_t j = i;
        size_t low = i;
        size_t high = i;
        while (j < points.size() &&
               static_cast<long long>(static_cast<double>(points[j].time - start) / perColumn) == column) {
            if (points[j].value < points[low].value)
                low = j;
            if (points[j].value > points[high].value)
                high = j;
            ++j;
        }
        std::vector<size_t> keep = {i, low, high, j - 1};
        std::sort(keep.begin(), keep.end());
        keep.erase(std::unique(keep.begin(), keep.end()), keep.end());
        for (size_t k : keep) {
            out.push_back(points[k]);
        }
        i = j;
    }
    return out;
}

}  // namespace

std::string RenderChartSvg(const ChannelCatalog& catalog, const std::vector<std::vector<Sample>>& series,
                           const std::string& title) {
    std::vector<size_t> panels;
    int64_t start = std::numeric_limits<int64_t>::max();
    int64_t end = std::numeric_limits<int64_t>::min();
    const auto& channels = catalog.Channels();
    for (size_t i = 0; i < channels.size(); ++i) {
        if (!channels[i].active) {
            continue;
        }
        panels.push_back(i);
        if (i < series.size()) {
            for (const Sample& sample : series[i]) {
                start = std::min(start, sample.timeStamp);
                end = std::max(end, sample.timeStamp);
            }
        }
    }
    const bool anySamples = start <= end;
    if (!anySamples) {
        start = end = 0;
    }
    if (end == start) {
        end = start + 10'000'000;  // one sample: show one second
    }
    const TimeAxis timeAxis = NiceTimeAxis(start, end, 8);
    auto x = [&](int64_t t) {
        return kLeft + kPlotWidth * static_cast<double>(t - start) / static_cast<double>(end - start);
    };

    const double height = kTop + kPanelHeight * static_cast<double>(std::max<size_t>(panels.size(), 1)) + 8.0;
    std::string svg = fmt::format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" viewBox=\"0 0 {0} {1}\" "
        "font-family=\"sans-serif\" font-size=\"12\">\n"
        "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
        "<text x=\"{2}\" y=\"24\" font-size=\"16\" font-weight=\"bold\">{3}</text>\n",
        kWidth, height, kLeft, XmlText(title));
    if (anySamples) {
        svg += fmt::format("<text x=\"{}\" y=\"42\" fill=\"#555\">{} to {} (UTC)</text>\n", kLeft,
                           IsoTimeUtc(start), IsoTimeUtc(end));
    } else {
        svg += fmt::format("<text x=\"{}\" y=\"42\" fill=\"#555\">no samples were received</text>\n", kLeft);
    }

    for (size_t p = 0; p < panels.size(); ++p) {
        const ChannelInfo& channel = channels[panels[p]];
        const std::vector<Sample> none;
        const std::vector<Sample>& samples = panels[p] < series.size() ? series[panels[p]] : none;
        const double top = kTop + kPanelHeight * static_cast<double>(p) + kPanelTitle;
        const double bottom = top + kPlotHeight;
        const std::string colour = kColours[p % std::size(kColours)];
        const std::string unit = KindUnit(channel.kind);

        double minimum = std::numeric_limits<double>::max();
        double maximum = std::numeric_limits<double>::lowest();
        size_t notRunning = 0;
        for (const Sample& sample : samples) {
            if (sample.notRunning) {
                ++notRunning;
                continue;
            }
            minimum = std::min(minimum, static_cast<double>(sample.value));
            maximum = std::max(maximum, static_cast<double>(sample.value));
        }
        const bool hasValues = minimum <= maximum;
        // Percentages and thread counts read best from 0; MB values (free disk
        // space above all) would show no change at that scale.
        const bool fromZero = unit != "MB";
        ValueAxis valueAxis =
            hasValues ? NiceValueAxis(minimum, maximum, 5, fromZero) : NiceValueAxis(0, 1, 5, true);
        if (unit == "%" && valueAxis.high < 100.0 && maximum > 50.0) {
            valueAxis = NiceValueAxis(0.0, 100.0, 5, true);
        }
        auto y = [&](double v) {
            return bottom - kPlotHeight * (v - valueAxis.low) / (valueAxis.high - valueAxis.low);
        };

        svg += fmt::format("<g class=\"panel\" data-channel-id=\"{}\">\n", channel.id);
        svg += fmt::format("<text x=\"{}\" y=\"{}\" font-weight=\"bold\">{} (id {}, {})</text>\n", kLeft,
                           top - 8, XmlText(DisplayName(channel)), channel.id, XmlText(unit));
        svg += fmt::format(
            "<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"#fafafa\" stroke=\"#999\"/>\n", kLeft,
            top, kPlotWidth, kPlotHeight);
        for (double tick : valueAxis.ticks) {
            const double ty = y(tick);
            svg += fmt::format(
                "<line x1=\"{0}\" y1=\"{1:.1f}\" x2=\"{2}\" y2=\"{1:.1f}\" stroke=\"#e3e3e3\"/>\n", kLeft, ty,
                kLeft + kPlotWidth);
            svg += fmt::format("<text x=\"{}\" y=\"{:.1f}\" text-anchor=\"end\">{}</text>\n", kLeft - 6,
                               ty + 4, TickLabel(tick, valueAxis.step));
        }
        for (int64_t tick : timeAxis.ticks) {
            const double tx = x(tick);
            svg += fmt::format(
                "<line x1=\"{0:.1f}\" y1=\"{1}\" x2=\"{0:.1f}\" y2=\"{2}\" stroke=\"#e3e3e3\"/>\n", tx, top,
                bottom);
            svg += fmt::format("<text x=\"{:.1f}\" y=\"{}\" text-anchor=\"middle\">{}</text>\n", tx,
                               bottom + 16, ClockTimeUtc(tick, timeAxis.decimals));
        }
        svg += fmt::format("<text x=\"{}\" y=\"{}\" text-anchor=\"middle\" fill=\"#555\">time (UTC)</text>\n",
                           kLeft + kPlotWidth / 2, bottom + 34);
        svg += fmt::format(
            "<text x=\"{0}\" y=\"{1}\" text-anchor=\"middle\" fill=\"#555\" transform=\"rotate(-90 {0} "
            "{1})\">{2}"
            "</text>\n",
            18, top + kPlotHeight / 2, XmlText(unit));

        std::string path;
        std::string markers;
        for (const std::vector<Point>& segment : Segments(samples)) {
            const std::vector<Point> points = Thin(segment, start, end);
            for (size_t k = 0; k < points.size(); ++k) {
                path += fmt::format("{}{:.1f},{:.1f}", k == 0 ? (path.empty() ? "M" : " M") : " L",
                                    x(points[k].time), y(points[k].value));
            }
            if (samples.size() <= kMarkerLimit) {
                for (const Point& point : points) {
                    markers += fmt::format("<circle cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"2.5\" fill=\"{}\"/>\n",
                                           x(point.time), y(point.value), colour);
                }
            }
        }
        svg += fmt::format(
            "<path class=\"series\" data-channel-id=\"{}\" fill=\"none\" stroke=\"{}\" stroke-width=\"1.5\" "
            "stroke-linejoin=\"round\" d=\"{}\"/>\n",
            channel.id, colour, path);
        svg += markers;
        if (!hasValues || notRunning > 0) {
            const std::string note = !hasValues
                                         ? (samples.empty() ? "no samples" : "process not running")
                                         : fmt::format("gaps: process not running ({} samples)", notRunning);
            svg += fmt::format("<text x=\"{}\" y=\"{}\" text-anchor=\"end\" fill=\"#a00\">{}</text>\n",
                               kLeft + kPlotWidth - 6, top + 16, XmlText(note));
        }
        svg += "</g>\n";
    }
    svg += "</svg>\n";
    return svg;
}

}  // namespace status_host
