// EnumProcesses and OpenProcess: the process table is the listing of the
// procfs root; opening a process is reading its exe link, the kernel's ptrace
// access check, much as PROCESS_VM_READ is on Windows.
#include "pidfd.h"
#include "process_handle.h"
#include "procfs.h"
#include "win32_error.h"

#include <platform/linux/kernel.h>
#include <platform/text.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <unistd.h>

namespace {

using platform::Fail;

bool PidEntryExists(const std::string& root, DWORD pid) {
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
        std::string root = platform::procfs::Root();
        // On the live /proc a pidfd pins the process from here on, so opening
        // needs no second file read; a fixture tree's pids are not the machine's.
        platform::UniqueFd pidfd;
        if (platform::procfs::IsLiveRoot(root)) {
            pidfd = platform::OpenPidfd(processId);
            if (!pidfd.Valid() && errno == ESRCH) {
                return Fail(ERROR_INVALID_PARAMETER, HANDLE{nullptr});
            }
        }
        auto exe = platform::procfs::ReadExePath(root, processId);
        if (!exe) {
            const int error = errno;
            if (!PidEntryExists(root, processId)) {
                return Fail(ERROR_INVALID_PARAMETER, HANDLE{nullptr});
            }
            // Kernel threads have no exe (ENOENT); other users' processes deny it.
            return Fail(error == ENOENT || error == EACCES || error == EPERM ? ERROR_ACCESS_DENIED
                                                                             : platform::Win32ErrorFromErrno(error),
                        HANDLE{nullptr});
        }
        std::optional<ULONGLONG> startTicks;
        if (pidfd.Valid()) {
            if (platform::PidfdExited(pidfd)) {
                // Ended between the pidfd and the link: the name may be a newer process's.
                return Fail(ERROR_INVALID_PARAMETER, HANDLE{nullptr});
            }
        } else {
            const auto stat = platform::procfs::ReadPidStat(root, processId);
            if (!stat) {
                return Fail(PidEntryExists(root, processId) ? ERROR_INVALID_DATA : ERROR_INVALID_PARAMETER,
                            HANDLE{nullptr});
            }
            startTicks = stat->startTimeTicks;
        }
        auto object = std::make_shared<platform::ProcessHandle>(
            processId, std::move(root), platform::WideFromUtf8(platform::procfs::BaseName(*exe)),
            std::move(pidfd), startTicks);
        return platform::handles::Insert(std::move(object));
    } catch (const std::bad_alloc&) {
        return Fail(ERROR_NOT_ENOUGH_MEMORY, HANDLE{nullptr});
    }
}
