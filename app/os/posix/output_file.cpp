#include "os/output_file.h"

#include "text/text_escape.h"

#include <rix/unique_fd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace status_host {

using Clock = std::chrono::steady_clock;

struct OutputFile::State {
    rix::UniqueFd fd;
    // Set by GiveUpWhenStalledFor: how long a write may take nothing, and
    // since when that counts (in Clock ticks); a limit below 0 is none.
    std::atomic<int64_t> stallLimitMs{-1};
    std::atomic<Clock::rep> stallCountsFrom{0};
};

namespace {

std::string Reason() {
    return std::strerror(errno);
}

// A regular file is held with an advisory lock (flock, so a process forked
// with the descriptor shares it) for as long as it is open, and emptied only
// once the lock is held: a second run that names the same file is refused
// instead of mixing its lines into the first run's or cutting them off.
bool LockAndEmpty(int fd, const std::string& path, std::string& error) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        error = path + ": " + Reason();
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        return true;  // a FIFO, a terminal or a device: nothing to keep or cut
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error =
            path + ": " +
            (errno == EWOULDBLOCK ? std::string("another program (another status-host run?) is writing it; "
                                                "it is locked")
                                  : "cannot lock it: " + Reason());
        return false;
    }
    if (::ftruncate(fd, 0) != 0) {
        error = path + ": " + Reason();
        return false;
    }
    return true;
}

// Opens without blocking (a FIFO without a reader fails with ENXIO instead of
// waiting), then makes the descriptor blocking for the writes.
rix::UniqueFd OpenForWriting(const std::string& path, mode_t mode, std::string& error,
                             StopSignals* stopSignals) {
    bool toldWaiting = false;
    for (;;) {
        // Not truncated on open: a file that another run still writes is
        // refused before anything of it is lost.
        rix::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, mode));
        if (fd.Valid()) {
            const int flags = ::fcntl(fd.Get(), F_GETFL);
            if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
                error = path + ": " + Reason();
                return {};
            }
            if (!LockAndEmpty(fd.Get(), path, error)) {
                return {};
            }
            return fd;
        }
        // ENXIO for a FIFO: no process has it open for reading yet.
        struct stat info {};
        if (stopSignals == nullptr || errno != ENXIO || ::stat(path.c_str(), &info) != 0 ||
            !S_ISFIFO(info.st_mode)) {
            error = path + ": " + Reason();
            return {};
        }
        if (!toldWaiting) {
            fmt::print(stderr, "status-host: waiting for a reader of the FIFO {} (Ctrl-C to stop)\n",
                       TerminalText(path));
            toldWaiting = true;
        }
        if (const int signal = stopSignals->Wait(std::chrono::milliseconds(100)); signal != 0) {
            error = fmt::format("{}: stopped by {} while waiting for a reader", path,
                                signal == SIGINT ? "Ctrl-C" : "SIGTERM");
            return {};
        }
    }
}

}  // namespace

std::unique_ptr<OutputFile> OutputFile::Create(const std::string& path, Readers readers, std::string& error,
                                               StopSignals* stopSignals) {
    rix::UniqueFd fd = OpenForWriting(path, readers == Readers::OwnerOnly ? 0600 : 0644, error, stopSignals);
    if (!fd.Valid()) {
        return nullptr;
    }
    return std::unique_ptr<OutputFile>(new OutputFile(new State{std::move(fd)}));
}

std::unique_ptr<OutputFile> OutputFile::TakeStandardOutput(std::string& error) {
    std::fflush(stdout);
    rix::UniqueFd fd(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
    if (!fd.Valid() || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        error = "standard output: " + Reason();
        return nullptr;
    }
    return std::unique_ptr<OutputFile>(new OutputFile(new State{std::move(fd)}));
}

std::unique_ptr<OutputFile> OutputFile::FromDescriptor(int descriptor) {
    return std::unique_ptr<OutputFile>(new OutputFile(new State{rix::UniqueFd(descriptor)}));
}

OutputFile::~OutputFile() {
    delete state_;
}

void OutputFile::GiveUpWhenStalledFor(std::chrono::milliseconds limit) {
    state_->stallCountsFrom.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    state_->stallLimitMs.store(limit.count(), std::memory_order_release);
}

bool OutputFile::Write(std::string_view content, std::string& reason) {
    if (!state_->fd.Valid()) {
        reason = "the file is closed";
        return false;
    }
    struct stat info {};
    if (::fstat(state_->fd.Get(), &info) != 0 || S_ISREG(info.st_mode)) {
        if (!rix::WriteAll(state_->fd.Get(), content)) {
            reason = Reason();
            return false;
        }
        return true;
    }
    // A pipe or FIFO: wait until it has room, in steps that can see the
    // stall limit, then write no more than fits without blocking (a free
    // slot of a pipe takes PIPE_BUF bytes at once).
    Clock::time_point progress = Clock::now();
    while (!content.empty()) {
        pollfd writable{state_->fd.Get(), POLLOUT, 0};
        const int ready = ::poll(&writable, 1, 100);
        if (ready < 0 && errno != EINTR) {
            reason = Reason();
            return false;
        }
        if (ready <= 0) {
            const int64_t limitMs = state_->stallLimitMs.load(std::memory_order_acquire);
            const Clock::time_point from = std::max(
                progress,
                Clock::time_point(Clock::duration(state_->stallCountsFrom.load(std::memory_order_relaxed))));
            if (limitMs >= 0 && Clock::now() - from >= std::chrono::milliseconds(limitMs)) {
                reason = fmt::format("the reader has taken nothing for {} s", (limitMs + 999) / 1000);
                return false;
            }
            continue;
        }
        const ssize_t written =
            ::write(state_->fd.Get(), content.data(), std::min<size_t>(content.size(), PIPE_BUF));
        if (written < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            reason = Reason();
            return false;
        }
        content.remove_prefix(static_cast<size_t>(written));
        progress = Clock::now();
    }
    return true;
}

int OutputFile::Descriptor() const {
    return state_->fd.Get();
}

std::optional<uint64_t> OutputFile::RegularFileSize() const {
    struct stat info {};
    if (state_->fd.Valid() && ::fstat(state_->fd.Get(), &info) == 0 && S_ISREG(info.st_mode)) {
        return static_cast<uint64_t>(info.st_size);
    }
    return std::nullopt;
}

bool OutputFile::Truncate(uint64_t size, std::string& reason) {
    if (::ftruncate(state_->fd.Get(), static_cast<off_t>(size)) != 0) {
        reason = Reason();
        return false;
    }
    return true;
}

bool OutputFile::Close(std::string& reason) {
    if (state_->fd.Valid() && state_->fd.Reset() != 0) {
        reason = Reason();
        return false;
    }
    return true;
}

}  // namespace status_host
