// The object behind a process handle. It stays with the process it opened:
// a reused pid is never taken for the old process, and once that process has
// ended the handle goes on reporting the last CPU times it read.
//
// Opening costs nothing beyond the exe link that the caller read. The first
// query takes the start time, which must not lie after the moment of opening;
// every later stat read must show that same start time. A handle holds no
// file descriptor between queries (so watching many processes cannot use up
// the process's descriptors). A read of another file (statm) on the kernel's
// /proc opens that file first and then reads stat, whose start time shows
// that the file opened is this process's; under another root it opens the
// process's folder for that read only and reads both through it.
#pragma once

#include "kernel32/handle_table.h"
#include "procfs/procfs.h"

#include <platform/text.h>
#include <platform/unique_fd.h>

#include <mutex>
#include <optional>
#include <string>

namespace platform {

class ProcessHandle final : public handles::HandleObject {
public:
    // `exePath`: the exe link's target; `openTicks`: the boot clock in clock
    // ticks when the exe link was read.
    ProcessHandle(DWORD pid, std::string root, WideString exePath, ULONGLONG openTicks);
    ~ProcessHandle() override;

    DWORD Pid() const { return pid_; }
    const std::string& Root() const { return root_; }
    const WideString& ExePath() const { return exePath_; }
    const WideString& ExeName() const { return exeName_; }

    enum class ReadResult {
        kCurrent,    // the data is this process's own
        kEnded,      // the process has ended (a zombie's final times are still taken)
        kMalformed,  // the stat record cannot be parsed (procfs::LastProblem says where)
        kFailed,     // the file could not be read for another reason (last error set)
    };

    // Reads the process's stat file and moves the last times on.
    ReadResult ReadStat(procfs::PidStat* stat = nullptr);

    // Reads another file of the process's procfs folder (statm, ...): the
    // leader's, or, once the leader has exited while its group runs on, a live
    // thread's, which shows the group's memory.
    ReadResult ReadOwnFile(const char* leaf, std::string& content);
    // Both through one opening of the procfs folder: `stat` and `statRead`
    // get what ReadStat would have given, the result is ReadOwnFile's.
    ReadResult ReadStatAndOwnFile(const char* leaf, std::string& content, procfs::PidStat* stat,
                                  ReadResult* statRead);

    struct Times {
        ULONGLONG creation = 0;  // FILETIME count, 0 while unknown
        ULONGLONG exit = 0;      // FILETIME count, 0 while it runs
        ULONGLONG kernel = 0;    // 100-ns units
        ULONGLONG user = 0;      // 100-ns units
    };
    // The times of the last successful read; they never decrease.
    Times LastTimes() const;

private:
    // Callers hold mutex_.
    // Opens the process's procfs folder into `folder`.
    ReadResult OpenFolderLocked(unique_fd& folder);
    // Reads stat through `folder` (the open procfs folder), or by path when -1.
    ReadResult ReadStatLocked(procfs::PidStat* stat, int folder);
    // The stat file into buffer_, as ReadStatLocked reads it; false with errno.
    bool ReadStatFileLocked(int folder);
    // Whether the process has run another program since it was opened, as
    // its stat name `comm` suggests and its exe link then confirms: a handle
    // stays with the program it opened, as a Windows handle does, so an exec
    // into another program ends it.
    bool RanAnotherProgramLocked(const std::string& comm);
    ReadResult FailedRead(int error);
    void MarkEnded();

    const DWORD pid_;
    const std::string root_;
    const WideString exePath_;
    const WideString exeName_;  // the path's last part
    const ULONGLONG openTicks_;
    // The kernel's /proc, whose pids are the machine's (a fixture tree's
    // folders are rewritten in place).
    const bool folderPinsProcess_;
    const std::string statPath_;  // <root>/<pid>/stat

    mutable std::mutex mutex_;
    std::optional<ULONGLONG> startTicks_;
    bool watchingExit_ = false;  // its group's exit records are summed (task_exit)
    DWORD liveThread_ = 0;       // a running thread while the leader has exited, else 0
    std::string comm_;           // the stat name last seen with the opened program, empty at first
    bool ended_ = false;
    Times times_;
    std::string buffer_;  // reused for every read of stat
};

// The thread count that a stat read with result `read` gives, as a
// tool-help snapshot walk would count it; FALSE when the process table
// cannot be read at all (process_thread_count.cpp).
BOOL ThreadCountFromStatRead(const ProcessHandle& object, ProcessHandle::ReadResult read,
                             const procfs::PidStat& stat, DWORD* threadCount);

}  // namespace platform
