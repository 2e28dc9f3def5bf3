// Thread count of an open process from its own stat entry: the same
// num_threads that a tool-help snapshot walk finds for its id, at a cost that
// does not grow with the number of processes.
#include "kernel/process_handle.h"
#include "kernel/win32_error.h"

#include <platform/process_threads.h>

#include <unistd.h>

extern "C" BOOL WINAPI PlatformGetProcessThreadCount(HANDLE process, DWORD* threadCount) {
    if (threadCount == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *threadCount = 0;
    const auto object = platform::handles::LookupAs<platform::ProcessHandle>(process);
    if (!object) {
        return TRUE;  // a handle that names no process has no threads in the table
    }
    platform::procfs::PidStat stat;
    switch (object->ReadStat(&stat)) {
    case platform::ProcessHandle::ReadResult::kCurrent: *threadCount = stat.numThreads; return TRUE;
    case platform::ProcessHandle::ReadResult::kEnded:
        // Ended processes are not in the table; a table that cannot be read
        // at all is a failure, as a snapshot that cannot be taken.
        if (::access(object->Root().c_str(), R_OK | X_OK) != 0) {
            SetLastError(platform::Win32ErrorFromErrno(errno));
            return FALSE;
        }
        return TRUE;
    case platform::ProcessHandle::ReadResult::kMalformed:
        // A snapshot walk leaves out a process whose record it cannot parse,
        // so it counts no threads for it (procfs::LastProblem says where).
        return TRUE;
    case platform::ProcessHandle::ReadResult::kFailed: return FALSE;  // last error set by the read
    }
    return FALSE;
}
