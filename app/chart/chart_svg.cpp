#include "chart/chart_svg.h"

#include "live/channel_table.h"
#include "chart/chart_axis.h"
#include "text/iso_time.h"
#include "text/text_escape.h"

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
            if (points[j].value < points[low].value) {
                low = j;
            }
            if (points[j].value > points[high].value) {
                high = j;
            }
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

// The time span of all samples of active channels, mapped onto the plot's width.
struct TimeWindow {
    int64_t start = 0;
    int64_t end = 0;
    bool anySamples = false;

    double X(int64_t t) const {
        return kLeft + kPlotWidth * static_cast<double>(t - start) / static_cast<double>(end - start);
    }
};

// One panel per active channel, by its index in the catalog.
std::vector<size_t> ActiveChannels(const std::vector<ChannelInfo>& channels) {
    std::vector<size_t> panels;
    for (size_t i = 0; i < channels.size(); ++i) {
        if (channels[i].active) {
            panels.push_back(i);
        }
    }
    return panels;
}

const std::vector<Sample>& SamplesOf(const std::vector<std::vector<Sample>>& series, size_t channel) {
    static const std::vector<Sample> none;
    return channel < series.size() ? series[channel] : none;
}

TimeWindow SampleTimeWindow(const std::vector<size_t>& panels,
                            const std::vector<std::vector<Sample>>& series) {
    TimeWindow window;
    window.start = std::numeric_limits<int64_t>::max();
    window.end = std::numeric_limits<int64_t>::min();
    for (size_t channel : panels) {
        for (const Sample& sample : SamplesOf(series, channel)) {
            window.start = std::min(window.start, sample.timeStamp);
            window.end = std::max(window.end, sample.timeStamp);
        }
    }
    window.anySamples = window.start <= window.end;
    if (!window.anySamples) {
        window.start = window.end = 0;
    }
    if (window.end == window.start) {
        window.end = window.start + 10'000'000;  // one sample: show one second
    }
    return window;
}

std::string DocumentHeader(const std::string& title, const TimeWindow& window, size_t panelCount) {
    const double height = kTop + kPanelHeight * static_cast<double>(std::max<size_t>(panelCount, 1)) + 8.0;
    std::string svg = fmt::format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" viewBox=\"0 0 {0} {1}\" "
        "font-family=\"sans-serif\" font-size=\"12\">\n"
        "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
        "<text x=\"{2}\" y=\"24\" font-size=\"16\" font-weight=\"bold\">{3}</text>\n",
        kWidth, height, kLeft, XmlText(title));
    if (window.anySamples) {
        svg += fmt::format("<text x=\"{}\" y=\"42\" fill=\"#555\">{} to {} (UTC)</text>\n", kLeft,
                           IsoTimeUtc(window.start), IsoTimeUtc(window.end));
    } else {
        svg += fmt::format("<text x=\"{}\" y=\"42\" fill=\"#555\">no samples were received</text>\n", kLeft);
    }
    return svg;
}

// The range of a channel's values and how many samples said "not running".
struct ValueRange {
    double minimum = std::numeric_limits<double>::max();
    double maximum = std::numeric_limits<double>::lowest();
    size_t notRunning = 0;

    bool HasValues() const { return minimum <= maximum; }
};

ValueRange RangeOf(const std::vector<Sample>& samples) {
    ValueRange range;
    for (const Sample& sample : samples) {
        if (sample.notRunning) {
            ++range.notRunning;
            continue;
        }
        range.minimum = std::min(range.minimum, static_cast<double>(sample.value));
        range.maximum = std::max(range.maximum, static_cast<double>(sample.value));
    }
    return range;
}

ValueAxis PanelValueAxis(const std::string& unit, const ValueRange& range) {
    // Percentages and thread counts read best from 0; MB values (free disk
    // space above all) would show no change at that scale.
    const bool fromZero = unit != "MB";
    ValueAxis axis = range.HasValues() ? NiceValueAxis(range.minimum, range.maximum, 5, fromZero)
                                       : NiceValueAxis(0, 1, 5, true);
    if (unit == "%" && axis.high < 100.0 && range.maximum > 50.0) {
        axis = NiceValueAxis(0.0, 100.0, 5, true);
    }
    return axis;
}

// Where one panel sits and how its values map onto it.
struct PanelGeometry {
    double top = 0.0;
    double bottom = 0.0;
    ValueAxis valueAxis;

    double Y(double v) const {
        return bottom - kPlotHeight * (v - valueAxis.low) / (valueAxis.high - valueAxis.low);
    }
};

std::string PanelFrame(const ChannelInfo& channel, const std::string& unit, const PanelGeometry& panel) {
    std::string svg =
        fmt::format("<text x=\"{}\" y=\"{}\" font-weight=\"bold\">{} (id {}, {})</text>\n", kLeft,
                    panel.top - 8, XmlText(DisplayName(channel)), channel.id, XmlText(unit));
    svg +=
        fmt::format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"#fafafa\" stroke=\"#999\"/>\n",
                    kLeft, panel.top, kPlotWidth, kPlotHeight);
    return svg;
}

std::string ValueGrid(const PanelGeometry& panel) {
    std::string svg;
    for (double tick : panel.valueAxis.ticks) {
        const double ty = panel.Y(tick);
        svg += fmt::format("<line x1=\"{0}\" y1=\"{1:.1f}\" x2=\"{2}\" y2=\"{1:.1f}\" stroke=\"#e3e3e3\"/>\n",
                           kLeft, ty, kLeft + kPlotWidth);
        svg += fmt::format("<text x=\"{}\" y=\"{:.1f}\" text-anchor=\"end\">{}</text>\n", kLeft - 6, ty + 4,
                           TickLabel(tick, panel.valueAxis.step));
    }
    return svg;
}

std::string TimeGrid(const TimeAxis& timeAxis, const TimeWindow& window, const PanelGeometry& panel) {
    std::string svg;
    for (int64_t tick : timeAxis.ticks) {
        const double tx = window.X(tick);
        svg += fmt::format("<line x1=\"{0:.1f}\" y1=\"{1}\" x2=\"{0:.1f}\" y2=\"{2}\" stroke=\"#e3e3e3\"/>\n",
                           tx, panel.top, panel.bottom);
        svg += fmt::format("<text x=\"{:.1f}\" y=\"{}\" text-anchor=\"middle\">{}</text>\n", tx,
                           panel.bottom + 16, ClockTimeUtc(tick, timeAxis.decimals));
    }
    return svg;
}

std::string AxisLabels(const std::string& unit, const PanelGeometry& panel) {
    std::string svg =
        fmt::format("<text x=\"{}\" y=\"{}\" text-anchor=\"middle\" fill=\"#555\">time (UTC)</text>\n",
                    kLeft + kPlotWidth / 2, panel.bottom + 34);
    svg += fmt::format(
        "<text x=\"{0}\" y=\"{1}\" text-anchor=\"middle\" fill=\"#555\" transform=\"rotate(-90 {0} "
        "{1})\">{2}"
        "</text>\n",
        18, panel.top + kPlotHeight / 2, XmlText(unit));
    return svg;
}

// The value line (a new subpath after each gap) and, for short series, a
// marker per point.
std::string ValueSeries(const ChannelInfo& channel, const std::vector<Sample>& samples,
                        const std::string& colour, const TimeWindow& window, const PanelGeometry& panel) {
    std::string path;
    std::string markers;
    for (const std::vector<Point>& segment : Segments(samples)) {
        const std::vector<Point> points = Thin(segment, window.start, window.end);
        for (size_t k = 0; k < points.size(); ++k) {
            path += fmt::format("{}{:.1f},{:.1f}", k == 0 ? (path.empty() ? "M" : " M") : " L",
                                window.X(points[k].time), panel.Y(points[k].value));
        }
        if (samples.size() <= kMarkerLimit) {
            for (const Point& point : points) {
                markers += fmt::format("<circle cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"2.5\" fill=\"{}\"/>\n",
                                       window.X(point.time), panel.Y(point.value), colour);
            }
        }
    }
    return fmt::format(
               "<path class=\"series\" data-channel-id=\"{}\" fill=\"none\" stroke=\"{}\" "
               "stroke-width=\"1.5\" "
               "stroke-linejoin=\"round\" d=\"{}\"/>\n",
               channel.id, colour, path) +
           markers;
}

// A note in the panel's corner when there is nothing to draw or there are gaps.
std::string GapNote(const std::vector<Sample>& samples, const ValueRange& range, const PanelGeometry& panel) {
    if (range.HasValues() && range.notRunning == 0) {
        return {};
    }
    const std::string note = !range.HasValues()
                                 ? (samples.empty() ? "no samples" : "process not running")
                                 : fmt::format("gaps: process not running ({} samples)", range.notRunning);
    return fmt::format("<text x=\"{}\" y=\"{}\" text-anchor=\"end\" fill=\"#a00\">{}</text>\n",
                       kLeft + kPlotWidth - 6, panel.top + 16, XmlText(note));
}

std::string RenderPanel(const ChannelInfo& channel, const std::vector<Sample>& samples, size_t index,
                        const TimeWindow& window, const TimeAxis& timeAxis) {
    const std::string colour = kColours[index % std::size(kColours)];
    const std::string unit = KindUnit(channel.kind);
    const ValueRange range = RangeOf(samples);
    PanelGeometry panel;
    panel.top = kTop + kPanelHeight * static_cast<double>(index) + kPanelTitle;
    panel.bottom = panel.top + kPlotHeight;
    panel.valueAxis = PanelValueAxis(unit, range);

    std::string svg = fmt::format("<g class=\"panel\" data-channel-id=\"{}\">\n", channel.id);
    svg += PanelFrame(channel, unit, panel);
    svg += ValueGrid(panel);
    svg += TimeGrid(timeAxis, window, panel);
    svg += AxisLabels(unit, panel);
    svg += ValueSeries(channel, samples, colour, window, panel);
    svg += GapNote(samples, range, panel);
    svg += "</g>\n";
    return svg;
}

}  // namespace

std::string RenderChartSvg(const ChannelCatalog& catalog, const std::vector<std::vector<Sample>>& series,
                           const std::string& title) {
    const auto& channels = catalog.Channels();
    const std::vector<size_t> panels = ActiveChannels(channels);
    const TimeWindow window = SampleTimeWindow(panels, series);
    const TimeAxis timeAxis = NiceTimeAxis(window.start, window.end, 8);
    std::string svg = DocumentHeader(title, window, panels.size());
    for (size_t p = 0; p < panels.size(); ++p) {
        svg += RenderPanel(channels[panels[p]], SamplesOf(series, panels[p]), p, window, timeAxis);
    }
    svg += "</svg>\n";
    return svg;
}

}  // namespace status_host
