#include "os/tool_os.h"

#include <platform/windows_api.h>

#include <psapi.h>

namespace status_host::os {
namespace {

// 100-ns units between 1601-01-01 (FILETIME) and 1970-01-01 (Unix time).
constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ULL;

uint64_t Ticks(const FILETIME& time) {
    return (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

}  // namespace

OwnProcessFigures ReadOwnProcessFigures() {
    OwnProcessFigures figures;
    const HANDLE self = GetCurrentProcess();
    FILETIME creation{};
    FILETIME exit{};
    FILETIME kernel{};
    FILETIME user{};
    if (GetProcessTimes(self, &creation, &exit, &kernel, &user)) {
        figures.cpuSeconds = static_cast<double>(Ticks(kernel) + Ticks(user)) / 1e7;
        figures.startTimeSeconds = static_cast<double>(Ticks(creation) - kUnixEpochAsFileTime) / 1e7;
    }
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof(memory);
    if (GetProcessMemoryInfo(self, &memory, sizeof(memory))) {
        figures.residentBytes = memory.WorkingSetSize;
    }
    DWORD handles = 0;
    if (GetProcessHandleCount(self, &handles)) {
        figures.openDescriptors = handles;
    }
    return figures;
}

}  // namespace status_host::os
