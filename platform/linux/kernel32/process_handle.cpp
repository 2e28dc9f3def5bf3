#include "kernel32/process_handle.h"

#include "kernel32/file_time.h"
#include "netlink/task_exit_records.h"
#include "kernel32/win32_error.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>

namespace platform {

ProcessHandle::ProcessHandle(DWORD pid, std::string root, WideString exePath, ULONGLONG openTicks)
    : pid_(pid),
      root_(std::move(root)),
      exePath_(std::move(exePath)),
      exeName_(exePath_.substr(exePath_.rfind(u'/') + 1)),
      openTicks_(openTicks),
      folderPinsProcess_(procfs::IsLiveRoot(root_)),
      statPath_(procfs::PidPath(root_, pid_, "stat")) {}

ProcessHandle::~ProcessHandle() {
    if (watchingExit_) {
        task_exit::Unwatch(pid_, *startTicks_);
    }
}

void ProcessHandle::MarkEnded() {
    if (ended_) {
        return;
    }
    ended_ = true;
    times_.exit = NowAsFileTime();
    // The times it ended with, where the kernel's exit records tell them:
    // the last reading may lie up to a whole sampling window before the end.
    if (watchingExit_) {
        if (const auto recorded = task_exit::FinalTimes(pid_, *startTicks_)) {
            const CpuTimes final = MergeFinalTimes({times_.kernel, times_.user}, *recorded);
            times_.kernel = final.kernel;
            times_.user = final.user;
        }
    }
}

bool ProcessHandle::RanAnotherProgramLocked(const std::string& comm) {
    if (comm == comm_) {
        return false;
    }
    // An exec renames the process after its new program (the first 15 bytes
    // of the file name it was run by); so does a thread that names itself.
    // The first name is taken when it begins the opened program's file name;
    // any other is checked against the exe link.
    if (comm_.empty()) {
        constexpr size_t kCommLength = 15;  // TASK_COMM_LEN less its terminator
        const std::string opened = Utf8FromWide(exeName_.c_str());
        if (!comm.empty() && opened.compare(0, kCommLength, comm) == 0) {
            comm_ = comm;
            return false;
        }
    }
    const auto exe = procfs::ReadGroupExePath(root_, pid_);
    if (!exe) {
        return false;  // ending, or out of reach: the stat record tells the rest
    }
    if (WideFromUtf8(procfs::BaseName(*exe)) != exeName_) {
        return true;
    }
    comm_ = comm;
    return false;
}

ProcessHandle::ReadResult ProcessHandle::FailedRead(int error) {
    // ESRCH: the open folder's process is gone; ENOENT: its folder is.
    if (error == ESRCH || error == ENOENT) {
        MarkEnded();
        return ReadResult::kEnded;
    }
    SetLastError(Win32ErrorFromErrno(error));
    return ReadResult::kFailed;
}

ProcessHandle::ReadResult ProcessHandle::OpenFolderLocked(unique_fd& folder) {
    folder.reset(::open(procfs::PidPath(root_, pid_, "").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return folder ? ReadResult::kCurrent : FailedRead(errno);
}

bool ProcessHandle::ReadStatFileLocked(int folder) {
    if (folder >= 0) {
        return procfs::ReadWholeFileAt(folder, "stat", buffer_);
    }
    if (!folderPinsProcess_) {
        return procfs::ReadWholeFile(procfs::PidPath(root_, pid_, "stat"), buffer_);
    }
    const unique_fd file(::open(statPath_.c_str(), O_RDONLY | O_CLOEXEC));
    return file && procfs::ReadLiveRecord(file.get(), buffer_);
}

ProcessHandle::ReadResult ProcessHandle::ReadStatLocked(procfs::PidStat* out, int folder) {
    if (!ReadStatFileLocked(folder)) {
        return FailedRead(errno);
    }
    auto stat = procfs::ParsePidStat(buffer_);
    if (!stat) {
        procfs::SetLastProblem(procfs::PidPath(root_, pid_, "stat") + ": line 1: malformed stat record '" +
                               buffer_.substr(0, 200) + "'");
        SetLastError(ERROR_INVALID_DATA);
        return ReadResult::kMalformed;
    }
    if (startTicks_) {
        if (stat->startTimeTicks != *startTicks_) {
            MarkEnded();  // the pid now names another process
            return ReadResult::kEnded;
        }
    } else {
        // A process that started after the handle was opened is a newer one
        // that took over the pid.
        if (stat->startTimeTicks > openTicks_) {
            MarkEnded();
            return ReadResult::kEnded;
        }
        startTicks_ = stat->startTimeTicks;
        times_.creation = BootTicksAsFileTime(stat->startTimeTicks);
        // Only the kernel's own /proc has the machine's pids.
        watchingExit_ = folderPinsProcess_ && task_exit::Watch(pid_, *startTicks_);
    }
    if (RanAnotherProgramLocked(stat->comm)) {
        // The times read now are partly the new program's: the last ones
        // read are the opened program's final times.
        MarkEnded();
        return ReadResult::kEnded;
    }
    times_.kernel = std::max(times_.kernel, TicksToFileTimeUnits(stat->stimeTicks));
    times_.user = std::max(times_.user, TicksToFileTimeUnits(stat->utimeTicks));
    // A leader that has exited while other threads of its group run on
    // leaves a running process (its stat shows the group's times and threads).
    // A zombie leader counts among its group's threads until it is reaped:
    // with a count of one no other thread runs on, and the task list need not
    // be read.
    if (stat->state != 'Z' || stat->numThreads <= 1) {
        liveThread_ = 0;
    } else {
        liveThread_ = folder >= 0 ? procfs::LiveThreadIn(folder, pid_) : procfs::LiveThreadOf(root_, pid_);
    }
    if (procfs::IsEndedState(stat->state) && liveThread_ == 0) {
        // Ended but not yet reaped: these were its final times.
        MarkEnded();
        return ReadResult::kEnded;
    }
    if (out != nullptr) {
        *out = std::move(*stat);
    }
    return ReadResult::kCurrent;
}

ProcessHandle::ReadResult ProcessHandle::ReadStat(procfs::PidStat* out) {
    std::lock_guard lock(mutex_);
    if (ended_) {
        return ReadResult::kEnded;
    }
    return ReadStatLocked(out, -1);
}

ProcessHandle::ReadResult ProcessHandle::ReadOwnFile(const char* leaf, std::string& content) {
    ReadResult statRead = ReadResult::kCurrent;
    return ReadStatAndOwnFile(leaf, content, nullptr, &statRead);
}

ProcessHandle::ReadResult ProcessHandle::ReadStatAndOwnFile(const char* leaf, std::string& content,
                                                            procfs::PidStat* stat, ReadResult* statRead) {
    std::lock_guard lock(mutex_);
    if (ended_) {
        *statRead = ReadResult::kEnded;
        return ReadResult::kEnded;
    }
    if (folderPinsProcess_) {
        // On the kernel's /proc the other file is opened first and stat read
        // after it, both by path. An open file of /proc stays with the
        // process it was opened for. A stat that shows this process (by its
        // start time) shows that the pid named it when the other file was
        // opened too: the process had started before the handle was opened,
        // and it still runs.
        const unique_fd own(::open(procfs::PidPath(root_, pid_, leaf).c_str(), O_RDONLY | O_CLOEXEC));
        if (!own) {
            *statRead = FailedRead(errno);
            return *statRead;
        }
        *statRead = ReadStatLocked(stat, -1);
        if (*statRead != ReadResult::kCurrent) {
            return *statRead;
        }
        if (liveThread_ == 0) {
            return procfs::ReadLiveRecord(own.get(), content) ? ReadResult::kCurrent : FailedRead(errno);
        }
        // The leader has exited while its group runs on: a live thread's
        // file, through the folder, as below.
    }
    // The folder is held for this read only. Its stat, read through it,
    // shows that it is still this process's (by the start time), and on the
    // kernel's /proc the other file read through it is then that process's too.
    unique_fd folder;
    if (const ReadResult opened = OpenFolderLocked(folder); opened != ReadResult::kCurrent) {
        *statRead = opened;
        return opened;
    }
    *statRead = ReadStatLocked(stat, folder.get());
    if (*statRead != ReadResult::kCurrent) {
        return *statRead;
    }
    if (liveThread_ == 0) {
        if (!procfs::ReadWholeFileAt(folder.get(), leaf, content)) {
            return FailedRead(errno);
        }
        return ReadResult::kCurrent;
    }
    // The leader has exited: a live thread's file shows the group's memory.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::string threadLeaf = "task/" + std::to_string(liveThread_) + "/" + leaf;
        if (procfs::ReadWholeFileAt(folder.get(), threadLeaf.c_str(), content)) {
            return ReadResult::kCurrent;
        }
        // That thread has ended since: find another, or the group's end.
        if (const ReadResult again = ReadStatLocked(nullptr, folder.get()); again != ReadResult::kCurrent) {
            return again;
        }
        if (liveThread_ == 0) {
            return procfs::ReadWholeFileAt(folder.get(), leaf, content) ? ReadResult::kCurrent
                                                                        : FailedRead(errno);
        }
    }
    return FailedRead(ESRCH);
}

ProcessHandle::Times ProcessHandle::LastTimes() const {
    std::lock_guard lock(mutex_);
    return times_;
}

}  // namespace platform
