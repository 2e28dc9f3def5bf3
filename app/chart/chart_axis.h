// Axis ticks for the chart: round values ("nice numbers": 1, 2 or 5 times a
// power of ten) for the value axis, and round clock steps for the time axis.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace status_host {

struct ValueAxis {
    double low = 0.0;  // the axis range, which the ticks span end to end
    double high = 1.0;
    double step = 1.0;
    std::vector<double> ticks;
};

// An axis covering [minimum, maximum] with about `targetTicks` ticks. A range
// of zero width is widened around the value; `fromZero` starts at 0 for
// non-negative data.
ValueAxis NiceValueAxis(double minimum, double maximum, int targetTicks, bool fromZero);

// Label text of a tick: no decimals for whole steps, otherwise as many as the step needs.
std::string TickLabel(double value, double step);

struct TimeAxis {
    int64_t step = 0;            // 100-ns units
    std::vector<int64_t> ticks;  // time stamps within [start, end], multiples of step
    int decimals = 0;            // decimals of a second the labels need
};

// Ticks at round clock times (0.1 s ... 1 day) within [start, end], about
// `targetTicks` of them.
TimeAxis NiceTimeAxis(int64_t start, int64_t end, int targetTicks);

}  // namespace status_host
