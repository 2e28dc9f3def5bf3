// Windows provider: thread counts from the system's process list, read once
// a tick for the readings that share a tick's table.
#include <platform/process_snapshot.h>
#include <platform/process_threads.h>

#include <winternl.h>

#include <algorithm>
#include <cstring>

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

bool TakeToolhelpSnapshot(std::vector<std::pair<DWORD, DWORD>>& byId) {
    return platform::for_each_process(
        [&](const PROCESSENTRY32W& entry) { byId.emplace_back(entry.th32ProcessID, entry.cntThreads); });
}

// NtQuerySystemInformation's answer when the buffer is too small; the
// length it needed comes with it.
constexpr NTSTATUS kInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);
constexpr size_t kFirstListBytes = 256 * 1024;
// A process list larger than this is not read (the snapshot is taken instead).
constexpr size_t kMostListBytes = 64 * 1024 * 1024;

// Every process's id and thread count from one reading of the system's
// process list (SystemProcessInformation), the list that a tool-help snapshot
// is made from, without the snapshot's copy of every process and thread
// (under Wine a fifth of the snapshot's time). Microsoft's documentation asks
// for the function to be looked up at run time; where it is missing or fails,
// a tool-help snapshot answers.
bool ReadProcessList(std::vector<std::pair<DWORD, DWORD>>& byId, std::vector<BYTE>& buffer) {
    using QueryFunction = NTSTATUS(WINAPI*)(SYSTEM_INFORMATION_CLASS, PVOID, ULONG, PULONG);
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto query = reinterpret_cast<QueryFunction>(
        ntdll != nullptr ? reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQuerySystemInformation"))
                         : nullptr);
    if (query == nullptr) {
        return TakeToolhelpSnapshot(byId);
    }
    if (buffer.size() < kFirstListBytes) {
        buffer.resize(kFirstListBytes);
    }
    ULONG length = 0;
    for (;;) {
        length = 0;
        const NTSTATUS status =
            query(SystemProcessInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &length);
        if (status >= 0) {
            break;
        }
        if (status != kInfoLengthMismatch || buffer.size() >= kMostListBytes) {
            return TakeToolhelpSnapshot(byId);
        }
        // Processes may start before the next call: some room to spare.
        buffer.resize(
            std::min(kMostListBytes, std::max(buffer.size() * 2, size_t{length} + size_t{length} / 4)));
    }
    const size_t end = std::min(buffer.size(), size_t{length});
    for (size_t offset = 0; offset + sizeof(SYSTEM_PROCESS_INFORMATION) <= end;) {
        SYSTEM_PROCESS_INFORMATION entry;
        std::memcpy(&entry, buffer.data() + offset, sizeof(entry));
        byId.emplace_back(static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(entry.UniqueProcessId)),
                          entry.NumberOfThreads);
        if (entry.NextEntryOffset == 0) {
            break;
        }
        offset += entry.NextEntryOffset;
    }
    return true;
}

bool TakeSnapshot(std::vector<std::pair<DWORD, DWORD>>& byId, std::vector<BYTE>& buffer) {
    const bool read = ReadProcessList(byId, buffer);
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
