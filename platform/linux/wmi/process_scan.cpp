#include "wmi/process_scan.h"

#include "procfs/procfs.h"

namespace platform::wmi {

std::optional<ProcessRecord> ReadProcess(const std::string& root, uint32_t pid,
                                         const ProcessRecord* sameExecutableAs) {
    const auto stat = procfs::ReadPidStat(root, pid);
    // A zombie leader whose group runs on is a running process.
    if (!stat || !procfs::GroupIsRunning(root, pid, *stat)) {
        return std::nullopt;
    }
    ProcessRecord record;
    record.pid = pid;
    record.parentPid = stat->ppid;
    record.startTime = stat->startTimeTicks;
    if (sameExecutableAs != nullptr) {
        record.path = sameExecutableAs->path;
        record.name = sameExecutableAs->name;
    } else if (const auto exe = procfs::ReadGroupExePath(root, pid)) {
        record.path = *exe;
        record.name = std::string(procfs::BaseName(*exe));
    } else {
        record.name = stat->comm;
    }
    return record;
}

bool ProcessRuns(const std::string& root, uint32_t pid) {
    const auto stat = procfs::ReadPidStat(root, pid);
    return stat && procfs::GroupIsRunning(root, pid, *stat);
}

std::vector<ProcessRecord> ScanProcesses(const std::string& root, bool* listed) {
    return ScanProcesses(root, KnownProcess(), listed);
}

std::vector<ProcessRecord> ScanProcesses(const std::string& root, const KnownProcess& known, bool* listed) {
    std::vector<ProcessRecord> processes;
    const std::vector<DWORD> pids = procfs::ListPids(root, listed);
    processes.reserve(pids.size());
    ProcessRecord record;
    for (const DWORD pid : pids) {
        if (known && known(pid, record)) {
            processes.push_back(std::move(record));
            continue;
        }
        // A process may end between the listing and the read: it is skipped.
        if (auto read = ReadProcess(root, pid)) {
            processes.push_back(std::move(*read));
        }
    }
    return processes;
}

}  // namespace platform::wmi
