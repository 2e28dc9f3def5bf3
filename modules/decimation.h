// How a module thins out its system's base tick to its own sampling rate.
#pragma once

#include <platform/windows_api.h>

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
