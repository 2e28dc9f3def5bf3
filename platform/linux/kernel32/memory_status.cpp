// GlobalMemoryStatusEx from <root>/meminfo: physical memory is MemTotal, its
// available part MemAvailable (so used = total - available, as free shows);
// the page file figures add swap to it, as Windows' commit limit does.
#include "procfs/procfs.h"
#include "procfs/system_files.h"
#include "kernel32/win32_error.h"

#include <platform/linux/kernel.h>

#include <cerrno>

extern "C" BOOL WINAPI GlobalMemoryStatusEx(LPMEMORYSTATUSEX buffer) {
    if (buffer == nullptr) {
        return platform::Fail(ERROR_NOACCESS, FALSE);
    }
    if (buffer->dwLength != sizeof(MEMORYSTATUSEX)) {
        return platform::Fail(ERROR_INVALID_PARAMETER, FALSE);
    }
    try {
        thread_local std::string content;
        const std::string path = platform::procfs::Root() + "/meminfo";
        if (!platform::procfs::ReadWholeFile(path, content)) {
            return platform::Fail(platform::Win32ErrorFromErrno(errno), FALSE);
        }
        std::string problem;
        const auto info = platform::procfs::ParseMeminfo(content, &problem);
        if (!info) {
            platform::procfs::SetLastProblem(path + ": " + problem);
            return platform::Fail(ERROR_INVALID_DATA, FALSE);
        }
        const ULONGLONG available = info->available < info->total ? info->available : info->total;
        buffer->ullTotalPhys = info->total;
        buffer->ullAvailPhys = available;
        buffer->dwMemoryLoad =
            info->total == 0 ? 0 : static_cast<DWORD>((info->total - available) * 100 / info->total);
        buffer->ullTotalPageFile = info->total + info->swapTotal;
        buffer->ullAvailPageFile = available + info->swapFree;
        buffer->ullTotalVirtual = 0;
        buffer->ullAvailVirtual = 0;
        buffer->ullAvailExtendedVirtual = 0;
        return TRUE;
    } catch (const std::bad_alloc&) {
        return platform::Fail(ERROR_NOT_ENOUGH_MEMORY, FALSE);
    }
}
