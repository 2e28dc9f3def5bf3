#include "chart/chart_axis.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace status_host {
namespace {

// The round step nearest to `rawStep` (Heckbert's nice numbers).
double NiceStep(double rawStep) {
    const double magnitude = std::pow(10.0, std::floor(std::log10(rawStep)));
    const double fraction = rawStep / magnitude;
    double nice = 10.0;
    if (fraction < 1.5) {
        nice = 1.0;
    } else if (fraction < 3.0) {
        nice = 2.0;
    } else if (fraction < 7.0) {
        nice = 5.0;
    }
    return nice * magnitude;
}

int64_t FloorMultiple(int64_t value, int64_t step) {
    int64_t q = value / step;
    if (value % step != 0 && value < 0) {
        --q;
    }
    return q * step;
}

}  // namespace

ValueAxis NiceValueAxis(double minimum, double maximum, int targetTicks, bool fromZero) {
    if (!std::isfinite(minimum) || !std::isfinite(maximum)) {
        minimum = 0.0;
        maximum = 1.0;
    }
    if (minimum > maximum) {
        std::swap(minimum, maximum);
    }
    if (fromZero && minimum >= 0.0) {
        minimum = 0.0;
    }
    if (maximum - minimum <= 0.0) {
        // A constant series: a range of 1, or a tenth of the value, around it.
        const double half = std::max(0.5, std::abs(maximum) * 0.05);
        minimum = (fromZero && maximum >= 0.0) ? 0.0 : maximum - half;
        maximum += half;
    }
    targetTicks = std::max(targetTicks, 2);
    ValueAxis axis;
    axis.step = NiceStep((maximum - minimum) / (targetTicks - 1));
    axis.low = std::floor(minimum / axis.step) * axis.step;
    axis.high = std::ceil(maximum / axis.step) * axis.step;
    const auto count = static_cast<long long>(std::llround((axis.high - axis.low) / axis.step));
    for (long long i = 0; i <= count; ++i) {
        double tick = axis.low + static_cast<double>(i) * axis.step;
        if (std::abs(tick) < axis.step * 1e-9) {
            tick = 0.0;  // no "-0" label
        }
        axis.ticks.push_back(tick);
    }
    return axis;
}

std::string TickLabel(double value, double step) {
    int decimals = 0;
    while (decimals < 6 &&
           std::abs(step * std::pow(10.0, decimals) - std::round(step * std::pow(10.0, decimals))) >
               1e-6 * std::pow(10.0, decimals)) {
        ++decimals;
    }
    return fmt::format("{:.{}f}", value, decimals);
}

TimeAxis NiceTimeAxis(int64_t start, int64_t end, int targetTicks) {
    constexpr int64_t kSecond = 10'000'000;
    static constexpr int64_t kSteps[] = {
        kSecond / 10,    kSecond / 5,     kSecond / 2,    kSecond,        2 * kSecond,    5 * kSecond,
        10 * kSecond,    15 * kSecond,    30 * kSecond,   60 * kSecond,   120 * kSecond,  300 * kSecond,
        600 * kSecond,   900 * kSecond,   1800 * kSecond, 3600 * kSecond, 7200 * kSecond, 10800 * kSecond,
        21600 * kSecond, 43200 * kSecond, 86400 * kSecond};
    if (end < start) {
        std::swap(start, end);
    }
    targetTicks = std::max(targetTicks, 2);
    const int64_t span = end - start;
    TimeAxis axis;
    axis.step = kSteps[std::size(kSteps) - 1];
    for (int64_t step : kSteps) {
        if (span / step <= targetTicks) {
            axis.step = step;
            break;
        }
    }
    axis.decimals = axis.step >= kSecond ? 0 : 1;
    for (int64_t tick = FloorMultiple(start, axis.step); tick <= end; tick += axis.step) {
        if (tick >= start) {
            axis.ticks.push_back(tick);
        }
    }
    return axis;
}

}  // namespace status_host
