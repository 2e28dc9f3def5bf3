// The CPU times of a module's listed processes, summed, and the load that
// their growth over a measuring window makes.
#pragma once

#include <platform/windows_api.h>

#include <vector>

struct ProcessTimes {
    ULONGLONG kernel = 0;  // 100-ns units
    ULONGLONG user = 0;    // 100-ns units
};

// Kernel and user time of every handle, summed; a handle whose times cannot
// be read adds nothing.
ProcessTimes SumProcessTimes(const std::vector<HANDLE>& handles);

// How far `now` has grown past `baseline`. A part that went down (a handle
// that could not be read this time, a process that left the list) counts as
// no growth, never as a huge one.
ULONGLONG ProcessTimeGrowth(const ProcessTimes& now, const ProcessTimes& baseline);

// 100 x process time / system time, through single precision and truncated,
// held to 0..100 (the two intervals are measured a moment apart); 0 when the
// system time is 0.
BYTE ProcessCpuLoadPercent(ULONGLONG processTime, ULONGLONG systemTime);
