// The object behind a process handle. It remembers which process it opened
// (pid plus start time, or a pidfd until the start time is known) so a reused
// pid is never taken for the old process, and it keeps the last CPU times it
// read, so an ended process's handle goes on reporting them.
#pragma once

#include "handle_table.h"
#include "procfs.h"
#include "unique_fd.h"

#include <platform/text.h>

#include <mutex>
#include <optional>
#include <string>

namespace platform {

class ProcessHandle final : public handles::HandleObject {
public:
    // `startTicks` is known when the stat file was read at open (no pidfd);
    // with a pidfd it is taken from the first read.
    ProcessHandle(DWORD pid, std::string root, WideString exeName, UniqueFd pidfd,
                  std::optional<ULONGLONG> startTicks);

    DWORD Pid() const { return pid_; }
    const std::string& Root() const { return root_; }
    const WideString& ExeName() const { return exeName_; }

    enum class ReadResult { kCurrent, kEnded, kMalformed };

    // Reads the process's stat file. kCurrent when it still belongs to the
    // process this handle opened (`stat` filled, last times moved on); kEnded
    // once the process has gone, is a zombie (whose final times are still
    // taken) or its pid names another process; kMalformed
    // when the file cannot be parsed (procfs::LastProblem says where).
    ReadResult ReadStat(procfs::PidStat* stat = nullptr);

    // True while the process this handle opened still runs. Asked after
    // reading another of its files, to know that the data was its own.
    bool StillRunning();

    struct Times {
        ULONGLONG creation = 0;  // FILETIME count, 0 while unknown
        ULONGLONG exit = 0;      // FILETIME count, 0 while it runs
        ULONGLONG kernel = 0;    // 100-ns units
        ULONGLONG user = 0;      // 100-ns units
    };
    // The times of the last successful read; they never decrease.
    Times LastTimes() const;

private:
    bool PidfdSaysExited() const;
    void MarkEnded();  // callers hold mutex_

    const DWORD pid_;
    const std::string root_;
    const WideString exeName_;
    const UniqueFd pidfd_;

    mutable std::mutex mutex_;
    std::optional<ULONGLONG> startTicks_;
    bool ended_ = false;
    Times times_;
    std::string buffer_;  // reused for every read of stat
};

}  // namespace platform
