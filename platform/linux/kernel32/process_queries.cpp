// Queries on an open process handle: id, CPU times, memory counters.
#include "kernel32/file_time.h"
#include "kernel32/process_handle.h"
#include "procfs/procfs.h"
#include "kernel32/win32_error.h"

#include <platform/linux/kernel.h>
#include <platform/process_threads.h>

#include <cstring>

#include <unistd.h>

namespace {

using platform::Fail;
using platform::ProcessHandle;

SIZE_T PageSize() {
    static const SIZE_T size = static_cast<SIZE_T>(::sysconf(_SC_PAGESIZE));
    return size;
}

// The working set from a read of statm with result `read`; FALSE with the
// last error set when it cannot be had.
BOOL WorkingSetFromRead(ProcessHandle& object, ProcessHandle::ReadResult read, std::string& content,
                        SIZE_T* workingSet) {
    *workingSet = 0;
    // A leader without a memory map (size 0) has exited since the handle last
    // read its state; its group may run on, and a live thread's statm says.
    if (read == ProcessHandle::ReadResult::kCurrent && content.rfind("0 ", 0) == 0 &&
        object.ReadStat() == ProcessHandle::ReadResult::kCurrent) {
        read = object.ReadOwnFile("statm", content);
    }
    switch (read) {
    case ProcessHandle::ReadResult::kEnded: return TRUE;  // an ended process has no working set left
    case ProcessHandle::ReadResult::kMalformed:
    case ProcessHandle::ReadResult::kFailed: return FALSE;  // last error set by the read
    case ProcessHandle::ReadResult::kCurrent: break;
    }
    const auto bytes = platform::procfs::ParseStatmResidentBytes(content, PageSize());
    if (!bytes) {
        platform::procfs::SetLastProblem(platform::procfs::PidPath(object.Root(), object.Pid(), "statm") +
                                         ": line 1: no resident size that fits in bytes in '" +
                                         content.substr(0, 200) + "'");
        return Fail(ERROR_INVALID_DATA, FALSE);
    }
    *workingSet = static_cast<SIZE_T>(*bytes);
    return TRUE;
}

}  // namespace

extern "C" DWORD WINAPI GetProcessId(HANDLE process) {
    const auto object = platform::handles::LookupAs<ProcessHandle>(process);
    if (!object) {
        return Fail(ERROR_INVALID_HANDLE, DWORD{0});
    }
    return object->Pid();
}

extern "C" BOOL WINAPI GetProcessTimes(HANDLE process, LPFILETIME creationTime, LPFILETIME exitTime,
                                       LPFILETIME kernelTime, LPFILETIME userTime) {
    if (creationTime == nullptr || exitTime == nullptr || kernelTime == nullptr || userTime == nullptr) {
        return Fail(ERROR_NOACCESS, FALSE);
    }
    const auto object = platform::handles::LookupAs<ProcessHandle>(process);
    if (!object) {
        return Fail(ERROR_INVALID_HANDLE, FALSE);
    }
    // An ended process keeps the times last read, as a Windows handle keeps
    // an exited process's times readable.
    const ProcessHandle::ReadResult read = object->ReadStat();
    if (read == ProcessHandle::ReadResult::kMalformed || read == ProcessHandle::ReadResult::kFailed) {
        return FALSE;  // last error set by the read
    }
    const ProcessHandle::Times times = object->LastTimes();
    *creationTime = platform::ToFileTime(times.creation);
    *exitTime = platform::ToFileTime(times.exit);
    *kernelTime = platform::ToFileTime(times.kernel);
    *userTime = platform::ToFileTime(times.user);
    return TRUE;
}

extern "C" BOOL WINAPI GetProcessMemoryInfo(HANDLE process, PPROCESS_MEMORY_COUNTERS counters, DWORD cb) {
    if (counters == nullptr) {
        return Fail(ERROR_NOACCESS, FALSE);
    }
    if (cb < sizeof(PROCESS_MEMORY_COUNTERS)) {
        return Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
    }
    const auto object = platform::handles::LookupAs<ProcessHandle>(process);
    if (!object) {
        return Fail(ERROR_INVALID_HANDLE, FALSE);
    }
    PROCESS_MEMORY_COUNTERS result;
    std::memset(&result, 0, sizeof(result));
    result.cb = sizeof(result);

    thread_local std::string content;
    SIZE_T workingSet = 0;
    if (!WorkingSetFromRead(*object, object->ReadOwnFile("statm", content), content, &workingSet)) {
        return FALSE;  // last error set
    }
    result.WorkingSetSize = workingSet;
    std::memcpy(counters, &result, sizeof(result));
    return TRUE;
}

extern "C" void WINAPI PlatformReadProcessCounters(HANDLE process, DWORD parts, platform::TickThreadCounts*,
                                                   PLATFORM_PROCESS_COUNTERS* counters) {
    // The thread count comes from the stat read for the times: no table of
    // the tick is needed.
    *counters = {};
    const bool withMemory = (parts & PLATFORM_READ_MEMORY) != 0;
    const bool withThreads = (parts & PLATFORM_READ_THREADS) != 0;
    const auto object = platform::handles::LookupAs<ProcessHandle>(process);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        // A handle that names no process has no threads in the table.
        counters->threadsRead = withThreads ? TRUE : FALSE;
        counters->memoryError = withMemory ? ERROR_INVALID_HANDLE : 0;
        return;
    }
    platform::procfs::PidStat stat;
    ProcessHandle::ReadResult read = ProcessHandle::ReadResult::kCurrent;
    // With the memory, stat and statm are read through one opening of the
    // process's folder; without it stat alone.
    thread_local std::string content;
    ProcessHandle::ReadResult memoryRead = ProcessHandle::ReadResult::kCurrent;
    if (withMemory) {
        memoryRead = object->ReadStatAndOwnFile("statm", content, &stat, &read);
    } else {
        read = object->ReadStat(&stat);
    }
    // As GetProcessTimes: an ended process keeps the times last read.
    if (read == ProcessHandle::ReadResult::kCurrent || read == ProcessHandle::ReadResult::kEnded) {
        const ProcessHandle::Times times = object->LastTimes();
        counters->timesRead = TRUE;
        counters->kernelTime = platform::ToFileTime(times.kernel);
        counters->userTime = platform::ToFileTime(times.user);
    }
    const DWORD statError = GetLastError();
    if (withMemory) {
        counters->memoryRead = WorkingSetFromRead(*object, memoryRead, content, &counters->workingSetSize);
        counters->memoryError = counters->memoryRead ? 0 : GetLastError();
    }
    SetLastError(statError);
    if (withThreads) {
        counters->threadsRead =
            platform::ThreadCountFromStatRead(*object, read, stat, &counters->threadCount);
    }
}
