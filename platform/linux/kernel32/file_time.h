// Conversions to the 100-nanosecond counts that Windows reports.
#pragma once

#include <platform/linux/types.h>

namespace platform {

// 100-ns units in one second.
inline constexpr ULONGLONG kFileTimeUnitsPerSecond = 10'000'000;
// FILETIME counts from 1601-01-01; Unix time from 1970-01-01.
inline constexpr ULONGLONG kUnixEpochAsFileTime = 116'444'736'000'000'000ULL;

// Clock ticks of procfs (sysconf(_SC_CLK_TCK)) to 100-ns units, exact for any
// tick rate and without overflow for any realistic count.
ULONGLONG TicksToFileTimeUnits(ULONGLONG ticks);

inline FILETIME ToFileTime(ULONGLONG units) {
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(units & 0xFFFFFFFFu);
    time.dwHighDateTime = static_cast<DWORD>(units >> 32);
    return time;
}

// The wall clock now, as a FILETIME count.
ULONGLONG NowAsFileTime();

// The boot clock (CLOCK_BOOTTIME, the clock of stat's start times) in clock
// ticks, rounded down as the kernel rounds start times.
ULONGLONG BootClockTicks();

// Wall-clock FILETIME of a moment given in clock ticks after boot (stat field 22).
ULONGLONG BootTicksAsFileTime(ULONGLONG ticksAfterBoot);

}  // namespace platform
