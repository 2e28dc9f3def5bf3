#include "channel_outline.h"
#include "chart/chart_svg.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <algorithm>
#include <sstream>
#include <utility>

namespace status_host {
namespace {

constexpr int64_t kSecond = 10'000'000;

using status_host_test::ChannelNode;

ChannelCatalog Catalog(std::vector<rix::OutlineNode> channels) {
    return status_host_test::OneModuleCatalog(512, std::move(channels));
}

struct ParsedSeries {
    size_t moves = 0;  // subpaths
    size_t points = 0;
    double minY = 1e9;  // the highest point drawn
};

ParsedSeries Series(const pugi::xml_document& svg, DWORD id) {
    const std::string query = "//path[@class='series'][@data-channel-id='" + std::to_string(id) + "']";
    const pugi::xpath_node path = svg.select_node(query.c_str());
    ParsedSeries parsed;
    std::istringstream d(path.node().attribute("d").value());
    std::string command;
    while (d >> command) {
        parsed.moves += command[0] == 'M' ? 1 : 0;
        const auto comma = command.find(',');
        parsed.minY = std::min(parsed.minY, std::stod(command.substr(comma + 1)));
        ++parsed.points;
    }
    return parsed;
}

TEST(RenderChartSvg, NotRunningSamplesBreakTheLine) {
    const ChannelCatalog catalog = Catalog({ChannelNode(513, 4, "load <of> \"me\" & co")});
    std::vector<Sample> samples;
    for (int i = 0; i < 10; ++i) {
        samples.push_back({i * kSecond, 4, static_cast<uint32_t>(i), i == 4 || i == 5});
    }
    pugi::xml_document svg;
    ASSERT_TRUE(svg.load_string(RenderChartSvg(catalog, {samples}, "a & b").c_str()));
    const ParsedSeries series = Series(svg, 4);
    EXPECT_EQ(series.moves, 2u);
    EXPECT_EQ(series.points, 8u);
    EXPECT_TRUE(svg.select_node("//text[contains(., 'load <of> \"me\" & co')]"));
}

// A long run is drawn with a bounded number of points, and a one-sample
// spike is still on the line.
TEST(RenderChartSvg, LongSeriesAreThinnedWithoutLosingPeaks) {
    const ChannelCatalog catalog = Catalog({ChannelNode(515, 6, "threads")});
    std::vector<Sample> samples;
    for (int i = 0; i < 200'000; ++i) {
        samples.push_back({i * kSecond / 10, 6, i == 123'457 ? 90u : 10u, false});
    }
    pugi::xml_document svg;
    ASSERT_TRUE(svg.load_string(RenderChartSvg(catalog, {samples}, "long").c_str()));
    const ParsedSeries series = Series(svg, 6);
    EXPECT_EQ(series.moves, 1u);
    EXPECT_LT(series.points, 5000u);
    // The spike reaches the top grid line of a 0..100 axis (plot top at y 84).
    EXPECT_LT(series.minY, 100.0);
}

TEST(RenderChartSvg, ChannelsWithoutSamplesStillGetAPanel) {
    const ChannelCatalog catalog = Catalog({ChannelNode(514, 5, "memory"), ChannelNode(515, 6, "threads")});
    pugi::xml_document svg;
    ASSERT_TRUE(svg.load_string(RenderChartSvg(catalog, {{}, {}}, "nothing").c_str()));
    EXPECT_EQ(svg.select_nodes("//g[@class='panel']").size(), 2u);
    EXPECT_TRUE(svg.select_node("//text[. = 'no samples']"));
}

}  // namespace
}  // namespace status_host
