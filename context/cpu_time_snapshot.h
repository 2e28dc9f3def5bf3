// The machine's CPU times at the last two updates, in 100-ns units. Each system
// owns one, written and read only by its own acquisition thread, so every
// system's CPU load covers its own tick interval and no reader can see a
// half-written snapshot.
#pragma once

#include <platform/windows_api.h>

struct CpuTimeSnapshot {
    ULONGLONG idleTime = 0;       // idle time over all processors, latest update
    ULONGLONG prevIdleTime = 0;   // the same, previous update
    ULONGLONG totalTime = 0;      // kernel (idle included) plus user time, latest update
    ULONGLONG prevTotalTime = 0;  // the same, previous update
    DWORD readError = 0;          // last error of the latest update's read, 0 when it was read
    // Counts the updates, read or not: what is read for a tick holds until the
    // next one (a long period updates again before its next window begins).
    ULONGLONG updates = 0;
};

// A FILETIME's two halves as one count of 100-ns units: the form in which the
// plug-in keeps every CPU time, the system's and the processes'.
inline ULONGLONG CountFromFileTime(const FILETIME& time) {
    return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}
