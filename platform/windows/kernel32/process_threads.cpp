// Windows provider: thread counts from tool-help process snapshots, one per
// tick for the readings that share a tick's table.
#include <platform/process_snapshot.h>
#include <platform/process_threads.h>

#include <algorithm>

namespace {

// The threads of the snapshot's entries for the process's id: 0 for a
// process that has ended (a snapshot lists none that has).
DWORD ThreadsOf(const std::vector<std::pair<DWORD, DWORD>>& byId, HANDLE process) {
    const DWORD id = GetProcessId(process);
    const auto first = std::lower_bound(byId.begin(), byId.end(), std::make_pair(id, DWORD{0}));
    DWORD threads = 0;
    for (auto entry = first; entry != byId.end() && entry->first == id; ++entry) {
        threads += entry->second;
    }
    return threads;
}

bool TakeSnapshot(std::vector<std::pair<DWORD, DWORD>>& byId) {
    const bool read = platform::for_each_process(
        [&](const PROCESSENTRY32W& entry) { byId.emplace_back(entry.th32ProcessID, entry.cntThreads); });
    std::sort(byId.begin(), byId.end());
    return read;
}

// The count from this tick's table, taken now when the tick has none yet.
BOOL ThreadCountInTick(platform::TickThreadCounts& tick, HANDLE process, DWORD* threadCount) {
    *threadCount = 0;
    if (!tick.Taken()) {
        tick.Fill(TakeSnapshot);
    }
    if (!tick.Read()) {
        SetLastError(tick.Error());
        return FALSE;
    }
    *threadCount = ThreadsOf(tick.ById(), process);
    return TRUE;
}

}  // namespace

extern "C" BOOL WINAPI PlatformGetProcessThreadCount(HANDLE process, DWORD* threadCount) {
    if (threadCount == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    platform::TickThreadCounts own;
    return ThreadCountInTick(own, process, threadCount);
}

extern "C" void WINAPI PlatformReadProcessCounters(HANDLE process, DWORD parts,
                                                   platform::TickThreadCounts* tick,
                                                   PLATFORM_PROCESS_COUNTERS* counters) {
    *counters = {};
    FILETIME creation{};
    FILETIME exit{};
    counters->timesRead =
        GetProcessTimes(process, &creation, &exit, &counters->kernelTime, &counters->userTime);
    if ((parts & PLATFORM_READ_THREADS) != 0) {
        counters->threadsRead = tick != nullptr
                                    ? ThreadCountInTick(*tick, process, &counters->threadCount)
                                    : PlatformGetProcessThreadCount(process, &counters->threadCount);
    }
    if ((parts & PLATFORM_READ_MEMORY) != 0) {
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
