// The base period of a system, derived from the fastest rate of its active modules.
#pragma once

#include <platform/windows_api.h>

// One sample an hour: where every search for the fastest rate starts.
constexpr double kFloorSampleRate = 1.0 / 3600.0;
// Five minutes: no base period is longer.
constexpr DWORD kLongestBasePeriodMs = 300000;
// A base period above this measures over a one-second lead before each sample.
constexpr DWORD kLongPeriodThresholdMs = 1000;
// The lead before the first tick (short periods) or before every sample (long ones).
constexpr DWORD kLeadTimeMs = 1000;

// The faster of the two; a candidate that is not a number never wins.
double FasterRate(double fastest, double candidate);

// 1000 ms divided by the rate, truncated, at most five minutes. Rates above
// 1000 Hz give 0: such a system is not started.
DWORD BasePeriodMs(double fastestRate);
