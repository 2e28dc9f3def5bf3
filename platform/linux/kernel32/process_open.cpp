// EnumProcesses and OpenProcess: the process table is the listing of the
// procfs root; opening a process is reading its exe link, the kernel's ptrace
// access check, much as PROCESS_VM_READ is on Windows. Nothing else is read
// at open, so a scan that opens and names every process costs one readlink
// per process.
#include "kernel32/file_time.h"
#include "kernel32/process_handle.h"
#include "procfs/procfs.h"
#include "kernel32/win32_error.h"

#include <platform/linux/kernel.h>
#include <platform/text.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <signal.h>
#include <unistd.h>

namespace {

using platform::Fail;

// Whether `pid` still names a process, to tell "no rights" from "gone" after
// the exe link could not be read. On the live /proc a null signal answers
// without a path walk (EPERM: it exists but belongs to someone else).
bool ProcessExists(const std::string& root, DWORD pid) {
    if (platform::procfs::IsLiveRoot(root)) {
        // Ids beyond pid_t would name process groups or all processes.
        const auto id = static_cast<pid_t>(pid);
        return id > 0 && (::kill(id, 0) == 0 || errno == EPERM);
    }
    return ::access(platform::procfs::PidPath(root, pid, "").c_str(), F_OK) == 0;
}

}  // namespace

extern "C" BOOL WINAPI EnumProcesses(DWORD* processIds, DWORD cb, LPDWORD bytesReturned) {
    if (bytesReturned == nullptr || (processIds == nullptr && cb != 0)) {
        return Fail(ERROR_NOACCESS, FALSE);
    }
    bool listed = false;
    std::vector<DWORD> pids;
    try {
        pids = platform::procfs::ListPids(platform::procfs::Root(), &listed);
    } catch (const std::bad_alloc&) {
        return Fail(ERROR_NOT_ENOUGH_MEMORY, FALSE);
    }
    if (!listed) {
        return Fail(platform::Win32ErrorFromErrno(errno), FALSE);
    }
    // As many ids as fit; a caller that gets a full buffer grows it and asks again.
    const size_t fit = std::min<size_t>(pids.size(), cb / sizeof(DWORD));
    if (fit != 0) {
        std::memcpy(processIds, pids.data(), fit * sizeof(DWORD));
    }
    *bytesReturned = static_cast<DWORD>(fit * sizeof(DWORD));
    return TRUE;
}

extern "C" HANDLE WINAPI OpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId) {
    (void)desiredAccess;  // every handle may query; access is decided at open
    (void)inheritHandle;  // handles are not inherited across exec on Linux
    if (processId == 0) {
        return Fail(ERROR_INVALID_PARAMETER, HANDLE{nullptr});
    }
    try {
        // Taken before the link is read: the process found there started no later.
        const ULONGLONG openTicks = platform::BootClockTicks();
        std::string root = platform::procfs::Root();
        // A leader that has exited has no exe link; its running group is named
        // by a live thread's. A process that is gone (the usual reason, when
        // the pid comes from an end) is told by a null signal, without a walk
        // of its task folder.
        auto exe = platform::procfs::ReadExePath(root, processId);
        if (!exe && errno == ENOENT) {
            if (ProcessExists(root, processId)) {
                exe = platform::procfs::ReadLiveThreadExePath(root, processId);
            }
            if (!exe) {
                errno = ENOENT;  // the leader's error
            }
        }
        if (!exe) {
            const int error = errno;
            if (!ProcessExists(root, processId)) {
                return Fail(ERROR_INVALID_PARAMETER, HANDLE{nullptr});
            }
            // A process that has begun to exit has lost its exe link too, and
            // one that was reaped since it was seen has lost its stat: either
            // is gone, not out of reach.
            errno = 0;
            const auto stat = platform::procfs::ReadPidStat(root, processId);
            const bool reaped = !stat && (errno == ENOENT || errno == ESRCH);
            if (error == ENOENT &&
                (reaped || (stat && (stat->flags & platform::procfs::kExitingFlag) != 0))) {
                return Fail(ERROR_INVALID_PARAMETER, HANDLE{nullptr});
            }
            // Kernel threads have no exe (ENOENT); other users' processes deny it.
            const bool denied = error == ENOENT || error == EACCES || error == EPERM;
            return Fail(denied ? ERROR_ACCESS_DENIED : platform::Win32ErrorFromErrno(error), HANDLE{nullptr});
        }
        auto object = std::make_shared<platform::ProcessHandle>(processId, std::move(root),
                                                                platform::WideFromUtf8(*exe), openTicks);
        return platform::handles::Insert(std::move(object));
    } catch (const std::bad_alloc&) {
        return Fail(ERROR_NOT_ENOUGH_MEMORY, HANDLE{nullptr});
    }
}
