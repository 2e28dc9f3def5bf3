#include "kernel32/file_time.h"

#include "procfs/procfs.h"

#include <platform/linux/kernel.h>

#include <time.h>
#include <unistd.h>

namespace platform {
namespace {

ULONGLONG ClockAsUnits(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return static_cast<ULONGLONG>(now.tv_sec) * kFileTimeUnitsPerSecond +
           static_cast<ULONGLONG>(now.tv_nsec) / 100;
}

}  // namespace

ULONGLONG TicksToFileTimeUnits(ULONGLONG ticks) {
    const ULONGLONG hz = procfs::ClockTicksPerSecond();
    return (ticks / hz) * kFileTimeUnitsPerSecond + (ticks % hz) * kFileTimeUnitsPerSecond / hz;
}

ULONGLONG BootClockTicks() {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    const ULONGLONG hz = procfs::ClockTicksPerSecond();
    return static_cast<ULONGLONG>(now.tv_sec) * hz +
           static_cast<ULONGLONG>(now.tv_nsec) / (1'000'000'000ULL / hz);
}

ULONGLONG NowAsFileTime() {
    return ClockAsUnits(CLOCK_REALTIME) + kUnixEpochAsFileTime;
}

ULONGLONG BootTicksAsFileTime(ULONGLONG ticksAfterBoot) {
    // Wall clock at boot = now - time since boot (CLOCK_BOOTTIME counts suspend
    // too, as the kernel's start times do).
    const ULONGLONG sinceBoot = ClockAsUnits(CLOCK_BOOTTIME);
    const ULONGLONG bootTime = NowAsFileTime() - sinceBoot;
    return bootTime + TicksToFileTimeUnits(ticksAfterBoot);
}

}  // namespace platform

extern "C" void WINAPI GetSystemTimeAsFileTime(LPFILETIME systemTimeAsFileTime) {
    if (systemTimeAsFileTime != nullptr) {
        *systemTimeAsFileTime = platform::ToFileTime(platform::NowAsFileTime());
    }
}
