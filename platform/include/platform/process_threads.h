// The number of threads of an open process, as the tool-help process snapshot
// reports it. The Windows provider walks a TH32CS_SNAPPROCESS snapshot for the
// process's id; the Linux provider answers from the process's own procfs entry
// with the same result, so the cost does not grow with the number of processes.
#pragma once

#include <platform/windows_api.h>

// TRUE with the count (0 for a process that has ended or a handle that names
// no process); FALSE when the process table cannot be read at all.
extern "C" BOOL WINAPI PlatformGetProcessThreadCount(HANDLE process, DWORD* threadCount);

// What a process module reads of each listed process on a tick, in one
// reading: on Linux one read of the process's stat gives the CPU times and
// the thread count alike, and with `withMemory` its statm is read through the
// same opened procfs folder. `timesRead`, `threadsRead` and `memoryRead` say
// what GetProcessTimes, PlatformGetProcessThreadCount and
// GetProcessMemoryInfo would have returned; `memoryError` is the last error
// of a memory read that failed.
struct PLATFORM_PROCESS_COUNTERS {
    BOOL timesRead;
    FILETIME kernelTime;
    FILETIME userTime;
    BOOL threadsRead;
    DWORD threadCount;
    BOOL memoryRead;
    SIZE_T workingSetSize;
    DWORD memoryError;
};

// Whether a working set read through PROCESS_MEMORY_COUNTERS is whole. A
// 32-bit process reading a 64-bit one gets a working set of 4 GiB or more cut
// to the largest SIZE_T, which is no reading: such a value counts as
// unreadable (ERROR_ARITHMETIC_OVERFLOW) rather than as 4 GiB.
constexpr bool WorkingSetFits(SIZE_T bytes) {
    return sizeof(SIZE_T) > 4 || bytes != static_cast<SIZE_T>(~SIZE_T{0});
}

extern "C" void WINAPI PlatformReadProcessCounters(HANDLE process, BOOL withMemory,
                                                   PLATFORM_PROCESS_COUNTERS* counters);
