// Windows provider: walks a process snapshot for the process's id.
#include <platform/process_threads.h>
#include <platform/unique_handle.h>

extern "C" BOOL WINAPI PlatformGetProcessThreadCount(HANDLE process, DWORD* threadCount) {
    if (threadCount == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *threadCount = 0;
    const platform::unique_hfile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) {
        return FALSE;
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    if (!Process32FirstW(snapshot.get(), &entry)) {
        return FALSE;
    }
    const DWORD id = GetProcessId(process);
    do {
        if (entry.th32ProcessID == id) {
            *threadCount += entry.cntThreads;
        }
    } while (Process32NextW(snapshot.get(), &entry));
    return TRUE;
}

extern "C" void WINAPI PlatformReadProcessCounters(HANDLE process, BOOL withMemory,
                                                   PLATFORM_PROCESS_COUNTERS* counters) {
    *counters = {};
    FILETIME creation{};
    FILETIME exit{};
    counters->timesRead =
        GetProcessTimes(process, &creation, &exit, &counters->kernelTime, &counters->userTime);
    counters->threadsRead = PlatformGetProcessThreadCount(process, &counters->threadCount);
    if (withMemory) {
        PROCESS_MEMORY_COUNTERS memory{};
        memory.cb = sizeof(memory);
        counters->memoryRead = GetProcessMemoryInfo(process, &memory, sizeof(memory));
        counters->memoryError = counters->memoryRead ? 0 : GetLastError();
        if (counters->memoryRead && !WorkingSetFits(memory.WorkingSetSize)) {
            counters->memoryRead = FALSE;
            counters->memoryError = ERROR_ARITHMETIC_OVERFLOW;
        }
        counters->workingSetSize = counters->memoryRead ? memory.WorkingSetSize : 0;
    }
}
