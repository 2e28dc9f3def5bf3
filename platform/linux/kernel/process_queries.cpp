// Queries on an open process handle: id, CPU times, memory counters.
#include "kernel/file_time.h"
#include "kernel/process_handle.h"
#include "kernel/procfs.h"
#include "kernel/win32_error.h"

#include <platform/linux/kernel.h>

#include <cstring>

#include <unistd.h>

namespace {

using platform::Fail;
using platform::ProcessHandle;

SIZE_T PageSize() {
    static const SIZE_T size = static_cast<SIZE_T>(::sysconf(_SC_PAGESIZE));
    return size;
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
    ProcessHandle::ReadResult read = object->ReadOwnFile("statm", content);
    // A leader without a memory map (size 0) has exited since the handle last
    // read its state; its group may run on, and a live thread's statm says.
    if (read == ProcessHandle::ReadResult::kCurrent && content.rfind("0 ", 0) == 0 &&
        object->ReadStat() == ProcessHandle::ReadResult::kCurrent) {
        read = object->ReadOwnFile("statm", content);
    }
    switch (read) {
    case ProcessHandle::ReadResult::kEnded: break;  // an ended process has no working set left
    case ProcessHandle::ReadResult::kMalformed:
    case ProcessHandle::ReadResult::kFailed: return FALSE;  // last error set by the read
    case ProcessHandle::ReadResult::kCurrent: {
        const auto bytes = platform::procfs::ParseStatmResidentBytes(content, PageSize());
        if (!bytes) {
            platform::procfs::SetLastProblem(
                platform::procfs::PidPath(object->Root(), object->Pid(), "statm") +
                ": line 1: no resident size that fits in bytes in '" + content.substr(0, 200) + "'");
            return Fail(ERROR_INVALID_DATA, FALSE);
        }
        result.WorkingSetSize = static_cast<SIZE_T>(*bytes);
        break;
    }
    }
    std::memcpy(counters, &result, sizeof(result));
    return TRUE;
}
