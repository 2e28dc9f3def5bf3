// Thread count of an open process from its own stat entry: the same
// num_threads that a tool-help snapshot walk finds for its id, at a cost that
// does not grow with the number of processes. The process module's reading
// of a tick takes it from the same stat read as the CPU times.
#include "kernel32/process_handle.h"
#include "kernel32/win32_error.h"

#include <platform/process_threads.h>

#include <unistd.h>

namespace platform {

// The thread count that a stat read with result `read` gives, as a snapshot
// walk would count it; FALSE when the process table cannot be read at all.
BOOL ThreadCountFromStatRead(const ProcessHandle& object, ProcessHandle::ReadResult read,
                             const procfs::PidStat& stat, DWORD* threadCount) {
    *threadCount = 0;
    switch (read) {
    case ProcessHandle::ReadResult::kCurrent: *threadCount = procfs::RunnableThreadCount(stat); return TRUE;
    case ProcessHandle::ReadResult::kEnded:
        // Ended processes are not in the table; a table that cannot be read
        // at all is a failure, as a snapshot that cannot be taken.
        if (::access(object.Root().c_str(), R_OK | X_OK) != 0) {
            SetLastError(Win32ErrorFromErrno(errno));
            return FALSE;
        }
        return TRUE;
    case ProcessHandle::ReadResult::kMalformed:
        // A snapshot walk leaves out a process whose record it cannot parse,
        // so it counts no threads for it (procfs::LastProblem says where).
        return TRUE;
    case ProcessHandle::ReadResult::kFailed: return FALSE;  // last error set by the read
    }
    return FALSE;
}

}  // namespace platform

using platform::ProcessHandle;

extern "C" BOOL WINAPI PlatformGetProcessThreadCount(HANDLE process, DWORD* threadCount) {
    if (threadCount == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *threadCount = 0;
    const auto object = platform::handles::LookupAs<ProcessHandle>(process);
    if (!object) {
        return TRUE;  // a handle that names no process has no threads in the table
    }
    platform::procfs::PidStat stat;
    const ProcessHandle::ReadResult read = object->ReadStat(&stat);
    return platform::ThreadCountFromStatRead(*object, read, stat, threadCount);
}
