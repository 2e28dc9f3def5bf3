// Tool-help process snapshots: one walk of the procfs root taken at creation,
// read back entry by entry with Process32FirstW and Process32NextW.
#include "kernel32/handle_table.h"
#include "procfs/procfs.h"
#include "kernel32/win32_error.h"

#include <platform/linux/kernel.h>
#include <platform/text.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

using platform::Fail;

struct SnapshotEntry {
    DWORD pid;
    DWORD parentPid;
    DWORD threads;
    platform::WideString exeFile;
};

class ToolhelpSnapshot final : public platform::handles::HandleObject {
public:
    explicit ToolhelpSnapshot(std::vector<SnapshotEntry> entries) : entries_(std::move(entries)) {}

    // Copies entry `next_` (from the start when `first`) and moves on.
    BOOL Read(bool first, LPPROCESSENTRY32W out) {
        std::lock_guard lock(mutex_);
        if (first) {
            next_ = 0;
        }
        if (next_ >= entries_.size()) {
            return Fail(ERROR_NO_MORE_FILES, FALSE);
        }
        const SnapshotEntry& entry = entries_[next_++];
        const DWORD size = out->dwSize;
        std::memset(out, 0, sizeof(PROCESSENTRY32W));
        out->dwSize = size;
        out->th32ProcessID = entry.pid;
        out->th32ParentProcessID = entry.parentPid;
        out->cntThreads = entry.threads;
        const size_t copied = std::min<size_t>(entry.exeFile.size(), MAX_PATH - 1);
        std::copy_n(entry.exeFile.data(), copied, out->szExeFile);
        return TRUE;
    }

private:
    std::mutex mutex_;
    const std::vector<SnapshotEntry> entries_;
    size_t next_ = 0;
};

// The processes of `root`; false with the last error set when the root
// cannot be listed.
bool WalkProcesses(const std::string& root, std::vector<SnapshotEntry>& entries) {
    bool listed = false;
    const std::vector<DWORD> pids = platform::procfs::ListPids(root, &listed);
    if (!listed) {
        return Fail(platform::Win32ErrorFromErrno(errno), false);
    }
    for (const DWORD pid : pids) {
        auto stat = platform::procfs::ReadPidStat(root, pid);
        // Gone since the listing, malformed, or ended (a zombie whose threads
        // have all ended): not listed, as Windows lists no ended process.
        if (!stat || !platform::procfs::GroupIsRunning(root, pid, *stat)) {
            continue;
        }
        // The executable's file name where it can be read, else the kernel's
        // short name (kernel threads, other users' processes), or the program
        // of its command line where the kernel cut that name.
        const auto exe = platform::procfs::ReadGroupExePath(root, pid);
        const std::string name = exe ? std::string(platform::procfs::BaseName(*exe))
                                     : platform::procfs::NameWithoutExe(root, pid, stat->comm);
        entries.push_back(
            {pid, stat->ppid, platform::procfs::RunnableThreadCount(*stat), platform::WideFromUtf8(name)});
    }
    return true;
}

BOOL ReadEntry(HANDLE snapshot, LPPROCESSENTRY32W entry, bool first) {
    if (entry == nullptr) {
        return Fail(ERROR_NOACCESS, FALSE);
    }
    if (entry->dwSize < sizeof(PROCESSENTRY32W)) {
        return Fail(ERROR_BAD_LENGTH, FALSE);
    }
    const auto object = platform::handles::LookupAs<ToolhelpSnapshot>(snapshot);
    if (!object) {
        return Fail(ERROR_INVALID_HANDLE, FALSE);
    }
    return object->Read(first, entry);
}

}  // namespace

extern "C" HANDLE WINAPI CreateToolhelp32Snapshot(DWORD flags, DWORD processId) {
    (void)processId;  // ignored for process snapshots, as on Windows
    try {
        std::vector<SnapshotEntry> entries;
        if ((flags & TH32CS_SNAPPROCESS) != 0) {
            if (!WalkProcesses(platform::procfs::Root(), entries)) {
                return INVALID_HANDLE_VALUE;
            }
        }
        HANDLE handle = platform::handles::Insert(std::make_shared<ToolhelpSnapshot>(std::move(entries)));
        return handle != nullptr ? handle : INVALID_HANDLE_VALUE;
    } catch (const std::bad_alloc&) {
        return Fail(ERROR_NOT_ENOUGH_MEMORY, INVALID_HANDLE_VALUE);
    }
}

extern "C" BOOL WINAPI Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry) {
    return ReadEntry(snapshot, entry, true);
}

extern "C" BOOL WINAPI Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry) {
    return ReadEntry(snapshot, entry, false);
}
