// The period rules of a run: the rate every search for the fastest starts
// from, the conversion of a computed period to 32-bit milliseconds, a system's
// base period and its lead, and how a module thins the base tick out to its
// own rate.
#pragma once

#include <platform/windows_api.h>

#include <cmath>
#include <cstdint>

// One sample an hour: where every search for the fastest rate starts.
constexpr double kFloorSampleRate = 1.0 / 3600.0;
// Five minutes: no base period is longer.
constexpr DWORD kLongestBasePeriodMs = 300000;
// A base period above this measures over a one-second lead before each sample.
constexpr DWORD kLongPeriodThresholdMs = 1000;
// The lead before the first tick (short periods) or before every sample (long ones).
constexpr DWORD kLeadTimeMs = 1000;

// Truncates toward zero to a signed 64-bit integer and keeps its low 32 bits.
// Not-a-number, infinities and values outside [-2^63, 2^63) give 0, so a rate
// of 0 (an infinite period) never yields a huge period.
inline DWORD PeriodMsFromDouble(double value) {
    constexpr double kTwoTo63 = 9223372036854775808.0;
    if (!std::isfinite(value) || value < -kTwoTo63 || value >= kTwoTo63) {
        return 0;
    }
    const auto whole = static_cast<int64_t>(value);  // truncation toward zero
    return static_cast<DWORD>(static_cast<uint64_t>(whole) & 0xFFFFFFFFu);
}

// The faster of the two; a candidate that is not a number never wins.
double FasterRate(double fastest, double candidate);

// 1000 ms divided by the rate, truncated, at most five minutes. Rates above
// 1000 Hz give 0: such a system is not started.
DWORD BasePeriodMs(double fastestRate);

// Base ticks per module sample: the module period over the base period,
// truncated, and 1 when the base is as slow as the module or slower. A base
// period of 0 belongs to a system that never starts; it gives 1 rather than a
// division by zero.
DWORD DecimationFor(DWORD basePeriodMs, DWORD modulePeriodMs);

// One base tick of a module: when `countdown` has run out, `sample()` runs and
// the countdown starts again from `decimation`; every tick counts one down.
template <typename Sample>
void CountDownTick(DWORD& countdown, DWORD decimation, Sample sample) {
    if (countdown == 0) {
        sample();
        countdown = decimation;
    }
    --countdown;
}
