#include "process_handle.h"

#include "file_time.h"
#include "pidfd.h"

#include <algorithm>

namespace platform {

ProcessHandle::ProcessHandle(DWORD pid, std::string root, WideString exeName, UniqueFd pidfd,
                             std::optional<ULONGLONG> startTicks)
    : pid_(pid),
      root_(std::move(root)),
      exeName_(std::move(exeName)),
      pidfd_(std::move(pidfd)),
      startTicks_(startTicks) {
    if (startTicks_) {
        times_.creation = BootTicksAsFileTime(*startTicks_);
    }
}

bool ProcessHandle::PidfdSaysExited() const {
    if (!pidfd_.Valid()) {
        return false;
    }
    return PidfdExited(pidfd_);
}

void ProcessHandle::MarkEnded() {
    if (!ended_) {
        ended_ = true;
        times_.exit = NowAsFileTime();
    }
}

ProcessHandle::ReadResult ProcessHandle::ReadStat(procfs::PidStat* out) {
    std::lock_guard lock(mutex_);
    if (ended_) {
        return ReadResult::kEnded;
    }
    const std::string path = procfs::PidPath(root_, pid_, "stat");
    if (!procfs::ReadWholeFile(path, buffer_)) {
        MarkEnded();
        return ReadResult::kEnded;
    }
    auto stat = procfs::ParsePidStat(buffer_);
    if (!stat) {
        procfs::SetLastProblem(path + ": line 1: malformed stat record '" + buffer_.substr(0, 200) +
                               "'");
        return ReadResult::kMalformed;
    }
    if (startTicks_) {
        if (stat->startTimeTicks != *startTicks_) {
            MarkEnded();  // the pid now names another process
            return ReadResult::kEnded;
        }
    } else {
        // Only the pidfd knows the process: the data is its own if it still
        // runs after the read.
        if (PidfdSaysExited()) {
            MarkEnded();
            return ReadResult::kEnded;
        }
        startTicks_ = stat->startTimeTicks;
        times_.creation = BootTicksAsFileTime(stat->startTimeTicks);
    }
    times_.kernel = std::max(times_.kernel, TicksToFileTimeUnits(stat->stimeTicks));
    times_.user = std::max(times_.user, TicksToFileTimeUnits(stat->utimeTicks));
    if (stat->state == 'Z' || stat->state == 'X') {
        // Ended but not yet reaped: these were its final times.
        MarkEnded();
        return ReadResult::kEnded;
    }
    if (out != nullptr) {
        *out = std::move(*stat);
    }
    return ReadResult::kCurrent;
}

bool ProcessHandle::StillRunning() {
    {
        std::lock_guard lock(mutex_);
        if (ended_) {
            return false;
        }
        if (pidfd_.Valid()) {
            if (!PidfdSaysExited()) {
                return true;
            }
            // Exited; a final stat read below may still record its last times.
        }
    }
    return ReadStat() == ReadResult::kCurrent;
}

ProcessHandle::Times ProcessHandle::LastTimes() const {
    std::lock_guard lock(mutex_);
    return times_;
}

}  // namespace platform
