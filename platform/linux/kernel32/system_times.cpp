// GetSystemTimes from the aggregate cpu line of <root>/stat. Windows counts
// idle time inside kernel time, so kernel = system + irq + softirq + steal +
// idle + iowait; user = user + nice (guest time is already inside user).
#include "kernel32/file_time.h"
#include "procfs/procfs.h"
#include "procfs/system_files.h"
#include "kernel32/win32_error.h"

#include <platform/linux/kernel.h>

#include <cerrno>

extern "C" BOOL WINAPI GetSystemTimes(LPFILETIME idleTime, LPFILETIME kernelTime, LPFILETIME userTime) {
    using platform::TicksToFileTimeUnits;
    using platform::ToFileTime;
    try {
        thread_local std::string content;
        const std::string path = platform::procfs::Root() + "/stat";
        if (!platform::procfs::ReadWholeFile(path, content)) {
            return platform::Fail(platform::Win32ErrorFromErrno(errno), FALSE);
        }
        std::string problem;
        const auto ticks = platform::procfs::ParseStatCpuLine(content, &problem);
        if (!ticks) {
            platform::procfs::SetLastProblem(path + ": " + problem);
            return platform::Fail(ERROR_INVALID_DATA, FALSE);
        }
        const ULONGLONG idle = ticks->idle + ticks->iowait;
        const ULONGLONG kernel = ticks->system + ticks->irq + ticks->softirq + ticks->steal + idle;
        const ULONGLONG user = ticks->user + ticks->nice;
        // Each output is optional, as on Windows.
        if (idleTime != nullptr) {
            *idleTime = ToFileTime(TicksToFileTimeUnits(idle));
        }
        if (kernelTime != nullptr) {
            *kernelTime = ToFileTime(TicksToFileTimeUnits(kernel));
        }
        if (userTime != nullptr) {
            *userTime = ToFileTime(TicksToFileTimeUnits(user));
        }
        return TRUE;
    } catch (const std::bad_alloc&) {
        return platform::Fail(ERROR_NOT_ENOUGH_MEMORY, FALSE);
    }
}
