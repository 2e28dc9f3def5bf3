// PromQL over what status-host serves, evaluated by `promtool test rules`:
// the CPU counters' rate() over a window is the window's load.
#include "channel_outline.h"
#include "metrics/metrics_exposition.h"
#include "promtool.h"

#include <test_support/temp_folder.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace status_host {
namespace {

using status_host_test::ChannelNode;
using test_support::TempFolder;

// Runs `promtool test rules` on `tests` (a unit-test file); its exit status,
// with what it printed in `output`.
int PromtoolTestRules(const TempFolder& folder, const std::string& tests, std::string& output) {
    test_support::WriteFile(folder.File("tests.yml"), tests);
    return status_host_test::RunPromtool(folder, {"test", "rules", folder.File("tests.yml")}, output);
}

// The number after `prefix` (a series' name and labels and the space) in an
// exposition; NaN when the series is not there.
double ServedValue(const std::string& out, const std::string& prefix) {
    const size_t at = out.find("\n" + prefix);
    return at == std::string::npos ? std::nan("")
                                   : std::strtod(out.c_str() + at + 1 + prefix.size(), nullptr);
}

// A system CPU load channel and a process CPU load channel, both 10 Hz.
ChannelCatalog LoadCatalog() {
    rix::OutlineNode general;
    general.element = "module";
    general.type = 256;
    general.children = {ChannelNode(257, 1, "cpu")};
    rix::OutlineNode process;
    process.element = "module";
    process.type = 512;
    process.parameters = {{"processName", "p"}};
    process.children = {ChannelNode(513, 2, "load")};
    rix::OutlineNode system;
    system.element = "system";
    system.children = {general, process};
    rix::Outline outline;
    outline.systems = {system};
    return ChannelCatalog(outline);
}

// A bursty load: 90 % for one second in ten, 3 % otherwise, the last tenth
// of each second at 40 %. The gauge scraped every 15 s keeps one sample in 150.
uint32_t LoadAt(int tick) {
    if (tick % 100 < 10) {
        return 90;
    }
    return tick % 10 == 9 ? 40 : 3;
}

constexpr int64_t kTick = 1'000'000;  // 100 ms in 100-ns units

// Each sample's load times its interval is counted; the first sample (no
// interval), a not-running sample and a gap left by dropped samples are
// counted as what they are.
TEST(CpuBusySeconds, SumEachSamplesLoadTimesItsInterval) {
    const ChannelCatalog catalog = LoadCatalog();
    LatestValues latest(catalog.Channels().size());
    const MetricsExposition exposition(catalog, ExporterInfo{});
    double systemSeconds = 0;
    double processSeconds = 0;
    for (int tick = 1; tick <= 600; ++tick) {
        if (tick > 300 && tick <= 310) {
            continue;  // dropped: the next sample's load covers the gap
        }
        const int64_t interval = tick == 311 ? 11 : 1;
        const bool notRunning = tick % 7 == 0;
        latest.Store(0, Sample{tick * kTick, 1, LoadAt(tick), false});
        latest.Store(1, Sample{tick * kTick, 2, notRunning ? 255 : LoadAt(tick) / 3, notRunning});
        if (tick > 1) {
            systemSeconds += LoadAt(tick) / 100.0 * 0.1 * static_cast<double>(interval);
            processSeconds +=
                notRunning ? 0.0 : (LoadAt(tick) / 3) / 100.0 * 0.1 * static_cast<double>(interval);
        }
    }
    std::string out;
    exposition.Render(latest, ExpositionFormat::Prometheus, out);
    EXPECT_NEAR(ServedValue(out, "status_cpu_busy_seconds_total{channel_id=\"1\",channel=\"cpu\"} "),
                systemSeconds, 1e-9)
        << out;
    EXPECT_NEAR(
        ServedValue(out,
                    "status_process_cpu_seconds_total{channel_id=\"2\",channel=\"load\",process=\"p\"} "),
        processSeconds, 1e-9)
        << out;
    EXPECT_NE(out.find("# TYPE status_cpu_busy_seconds_total counter\n"), std::string::npos) << out;

    // A time stamp that goes back adds nothing.
    latest.Store(0, Sample{10 * kTick, 1, 100, false});
    std::string again;
    exposition.Render(latest, ExpositionFormat::Prometheus, again);
    EXPECT_EQ(ServedValue(again, "status_cpu_busy_seconds_total{channel_id=\"1\",channel=\"cpu\"} "),
              ServedValue(out, "status_cpu_busy_seconds_total{channel_id=\"1\",channel=\"cpu\"} "));
}

// Two minutes of 10 Hz samples scraped every 15 s: Prometheus's rate() of the
// counter over the last 45 s of scrapes is the mean load of exactly the
// samples in that time, which the scraped gauge cannot give.
TEST(CpuBusySeconds, RateOverAWindowIsTheLoadOfItsSamples) {
    const ChannelCatalog catalog = LoadCatalog();
    LatestValues latest(catalog.Channels().size());
    const MetricsExposition exposition(catalog, ExporterInfo{});
    const std::string counter = "status_cpu_busy_seconds_total{channel_id=\"1\",channel=\"cpu\"} ";
    const std::string gauge = "status_cpu_load_ratio{channel_id=\"1\",channel=\"cpu\"} ";
    std::string counterValues;
    std::string gaugeValues;
    int tick = 1;
    for (int scrape = 0; scrape <= 8; ++scrape) {  // at 0 s, 15 s, ... 120 s
        for (; tick <= scrape * 150; ++tick) {
            latest.Store(0, Sample{tick * kTick, 1, LoadAt(tick), false});
        }
        std::string out;
        exposition.Render(latest, ExpositionFormat::Prometheus, out);
        const double served = ServedValue(out, counter);
        counterValues += fmt::format("{} ", served);
        gaugeValues += scrape == 0 ? "_ " : fmt::format("{} ", ServedValue(out, gauge));
    }
    // The samples after the 75 s scrape up to the 120 s one.
    double load = 0;
    for (int t = 751; t <= 1200; ++t) {
        load += LoadAt(t) / 100.0;
    }
    load /= 450;
    // rate() over 50 s at 120 s takes the scrapes of 75 s to 120 s (whether
    // the range's start is open or closed) and extrapolates to the 5 s
    // before the first, which leaves delta / 45 s.
    const std::string tests = fmt::format(R"(evaluation_interval: 15s
tests:
  - interval: 15s
    input_series:
      - series: 'status_cpu_busy_seconds_total{{channel_id="1"}}'
        values: '{}'
      - series: 'status_cpu_load_ratio{{channel_id="1"}}'
        values: '{}'
    promql_expr_test:
      - expr: abs(rate(status_cpu_busy_seconds_total[50s]) - {:.17g}) < bool 1e-9
        eval_time: 2m
        exp_samples:
          - labels: '{{channel_id="1"}}'
            value: 1
      - expr: abs(avg_over_time(status_cpu_load_ratio[50s]) - {:.17g}) < bool 1e-3
        eval_time: 2m
        exp_samples:
          - labels: '{{channel_id="1"}}'
            value: 0
)",
                                          counterValues, gaugeValues, load, load);
    TempFolder folder;
    std::string output;
    EXPECT_EQ(PromtoolTestRules(folder, tests, output), 0) << output << tests;
}

}  // namespace
}  // namespace status_host
