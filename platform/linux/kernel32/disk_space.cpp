// GetDiskFreeSpaceExW from statvfs of the given folder: f_bavail (what an
// unprivileged caller may still use, the counterpart of quotas) for the
// caller, f_bfree for the volume.
//
// statvfs on a file system that has stopped answering (a network or FUSE
// mount) can wait in the kernel where not even SIGKILL ends the wait, and a
// process cannot end while one of its threads waits there. So each path's
// statvfs runs in a helper process of that path: the small program
// status-statvfs beside this library, started without a shell with the path
// as its one argument, an empty environment, its input a socket to us and
// none of our other descriptors. The caller waits at most kVolumeAnswerLimit
// for the answer. While an answer is overdue, later calls for that path fail
// at once with ERROR_TIMEOUT. A helper stuck in the kernel holds only itself:
// this process ends as usual, and the helper ends once its mount answers (it
// finds its socket closed). When no helper can be started (no memory, no
// process left, the program missing), the call measures on the caller's
// thread, unguarded, rather than not at all.
#include "kernel32/volume_answer.h"
#include "kernel32/win32_error.h"

#include <platform/linux/kernel.h>
#include <platform/text.h>
#include <platform/unique_fd.h>
#include <platform/volume_queries.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// A local file system answers in microseconds; a remote one that takes longer
// than this is treated as not answering for this call.
constexpr std::chrono::milliseconds kVolumeAnswerLimit(500);
// How long a new helper may take to start (a loaded machine), before the
// call measures on the caller's thread instead.
constexpr std::chrono::milliseconds kHelperStartLimit(10000);
using platform::VolumeAnswer;

VolumeAnswer Measure(const char* path) {
    VolumeAnswer answer;
    if (::statvfs(path, &answer.volume) != 0) {
        answer.error = errno;
    }
    return answer;
}

// The helper program beside this library; empty when it cannot be told.
const std::string& HelperPath() {
    static const std::string path = [] {
        Dl_info library{};
        if (dladdr(reinterpret_cast<void*>(&GetDiskFreeSpaceExW), &library) == 0 ||
            library.dli_fname == nullptr) {
            return std::string();
        }
        const std::string file = library.dli_fname;
        const size_t slash = file.rfind('/');
        return (slash == std::string::npos ? std::string(".") : file.substr(0, slash)) + "/" +
               platform::kVolumeHelperName;
    }();
    return path;
}

// Helpers that have ended or been left, not yet reaped; reaped without
// waiting by later calls (a stuck one is left to init when this process ends).
struct LeftHelpers {
    std::mutex mutex;
    std::vector<pid_t> pids;

    void Add(pid_t pid) {
        std::lock_guard lock(mutex);
        pids.push_back(pid);
    }
    void ReapEnded() {
        std::lock_guard lock(mutex);
        std::erase_if(pids, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
    }
};

LeftHelpers& Left() {
    static auto* left = new LeftHelpers;  // never destroyed, like the queries
    return *left;
}

// One helper process and our end of its socket.
class VolumeHelper {
public:
    // Null with `error` (an errno) when no socket or process can be had.
    static std::unique_ptr<VolumeHelper> Start(const std::string& path, int& error) {
        if (HelperPath().empty()) {
            error = ENOENT;
            return nullptr;
        }
        int sockets[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0) {
            error = errno;
            return nullptr;
        }
        platform::unique_fd ours(sockets[0]);
        platform::unique_fd theirs(sockets[1]);
        std::string program = HelperPath();
        std::string argument = path;
        // Its input is the socket, its output and errors /dev/null (a stuck
        // helper must hold no pipe of ours, or a reader such as `tee` would
        // wait for it); every other descriptor is closed. Signals are as a
        // new program's: the caller's blocked stop signals are not inherited.
        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_adddup2(&actions, theirs.get(), STDIN_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        sigset_t none;
        sigset_t standard;
        sigemptyset(&none);
        sigemptyset(&standard);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
            sigaddset(&standard, signal);
        }
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &standard);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        char* arguments[] = {program.data(), argument.data(), nullptr};
        char* environment[] = {nullptr};
        pid_t pid = -1;
        error = posix_spawn(&pid, program.c_str(), &actions, &attributes, arguments, environment);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        theirs.reset();
        if (error != 0) {
            return nullptr;
        }
        auto helper = std::unique_ptr<VolumeHelper>(new VolumeHelper(pid, std::move(ours)));
        // Starting a program can take long on a loaded machine; the answer's
        // limit counts only once the helper is ready, or a busy machine would
        // look like a hung mount.
        if (!helper->Ready()) {
            error = ETIMEDOUT;
            return nullptr;
        }
        return helper;
    }

    // Closing the socket ends the helper, at once or once its mount answers.
    ~VolumeHelper() {
        socket_.reset();
        Left().Add(pid_);
    }
    VolumeHelper(const VolumeHelper&) = delete;
    VolumeHelper& operator=(const VolumeHelper&) = delete;

    pid_t Pid() const { return pid_; }

    // Sends a request; false when the helper has ended.
    bool Ask() {
        const char byte = 1;
        return ::send(socket_.get(), &byte, 1, MSG_NOSIGNAL) == 1;
    }

    // Waits up to kHelperStartLimit for the helper's ready byte.
    bool Ready() {
        pollfd readable{socket_.get(), POLLIN, 0};
        int ready = 0;
        do {
            ready = ::poll(&readable, 1, static_cast<int>(kHelperStartLimit.count()));
        } while (ready < 0 && errno == EINTR);
        char byte = 0;
        return ready == 1 && ::recv(socket_.get(), &byte, 1, 0) == 1;
    }

    enum class Reply { Answered, NoAnswerYet, Ended };

    // Waits up to `limit` for the answer to the last request.
    Reply Await(std::chrono::milliseconds limit, VolumeAnswer& answer) {
        const Clock::time_point deadline = Clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd readable{socket_.get(), POLLIN, 0};
            const int ready = ::poll(&readable, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready == 0) {
                return Reply::NoAnswerYet;
            }
            const ssize_t got = ::recv(socket_.get(), &answer, sizeof answer, 0);
            return got == static_cast<ssize_t>(sizeof answer) ? Reply::Answered : Reply::Ended;
        }
    }

private:
    VolumeHelper(pid_t pid, platform::unique_fd socket) : pid_(pid), socket_(std::move(socket)) {}

    pid_t pid_;
    platform::unique_fd socket_;
};

// The statvfs calls of one path; callers take turns.
struct VolumeQuery {
    explicit VolumeQuery(std::string path) : path(std::move(path)) {}

    const std::string path;
    std::mutex mutex;  // guards everything below
    std::unique_ptr<VolumeHelper> helper;
    bool overdue = false;  // the last request was not answered in time
    Clock::time_point askedAt;
};

// The queries by path. Never destroyed: they may be asked for until the
// process ends.
struct VolumeQueries {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<VolumeQuery>> byPath;
};

VolumeQueries& Queries() {
    static auto* queries = new VolumeQueries;
    return *queries;
}

std::shared_ptr<VolumeQuery> QueryOf(const std::string& path) {
    VolumeQueries& queries = Queries();
    std::lock_guard lock(queries.mutex);
    std::shared_ptr<VolumeQuery>& query = queries.byPath[path];
    if (!query) {
        query = std::make_shared<VolumeQuery>(path);
    }
    return query;
}

// True while the overdue answer of `query` has still not come; a late answer
// is dropped (the next call asks anew), an ended helper is let go.
bool StillOverdue(VolumeQuery& query) {
    if (!query.overdue) {
        return false;
    }
    VolumeAnswer late;
    switch (query.helper->Await(std::chrono::milliseconds(0), late)) {
    case VolumeHelper::Reply::NoAnswerYet: return true;
    case VolumeHelper::Reply::Answered: break;
    case VolumeHelper::Reply::Ended: query.helper.reset(); break;
    }
    query.overdue = false;
    return false;
}

DWORD FromAnswer(const VolumeAnswer& answer, struct statvfs& volume) {
    if (answer.error != 0) {
        return platform::Win32ErrorFromErrno(answer.error);
    }
    volume = answer.volume;
    return ERROR_SUCCESS;
}

// statvfs of `path` within kVolumeAnswerLimit. Returns the Win32 error (0 on
// success).
DWORD StatVolume(const std::string& path, struct statvfs& volume) {
    Left().ReapEnded();
    const std::shared_ptr<VolumeQuery> query = QueryOf(path);
    std::lock_guard lock(query->mutex);
    if (StillOverdue(*query)) {
        return ERROR_TIMEOUT;  // the mount has not answered an earlier call yet
    }
    // A helper found ended (its idle limit passed as we asked) is replaced once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!query->helper) {
            int error = 0;
            query->helper = VolumeHelper::Start(path, error);
            if (!query->helper) {
                // No process to spare: measured on this thread, unguarded,
                // rather than not at all.
                return FromAnswer(Measure(path.c_str()), volume);
            }
        }
        VolumeAnswer answer;
        if (query->helper->Ask()) {
            query->askedAt = Clock::now();
            switch (query->helper->Await(kVolumeAnswerLimit, answer)) {
            case VolumeHelper::Reply::Answered: return FromAnswer(answer, volume);
            case VolumeHelper::Reply::NoAnswerYet: query->overdue = true; return ERROR_TIMEOUT;
            case VolumeHelper::Reply::Ended: break;
            }
        }
        query->helper.reset();
    }
    return ERROR_NOT_READY;
}

}  // namespace

std::vector<platform::PendingVolumeQuery> platform::PendingVolumeQueries() {
    std::vector<std::shared_ptr<VolumeQuery>> queries;
    {
        std::lock_guard lock(Queries().mutex);
        for (const auto& [path, query] : Queries().byPath) {
            queries.push_back(query);
        }
    }
    std::vector<PendingVolumeQuery> pending;
    const Clock::time_point now = Clock::now();
    for (const std::shared_ptr<VolumeQuery>& query : queries) {
        std::lock_guard lock(query->mutex);
        if (StillOverdue(*query)) {
            pending.push_back({query->path, static_cast<int>(query->helper->Pid()),
                               std::chrono::duration<double>(now - query->askedAt).count()});
        }
    }
    return pending;
}

extern "C" BOOL WINAPI GetDiskFreeSpaceExW(LPCWSTR directoryName, PULARGE_INTEGER freeBytesAvailableToCaller,
                                           PULARGE_INTEGER totalNumberOfBytes,
                                           PULARGE_INTEGER totalNumberOfFreeBytes) {
    try {
        // No name means the volume of the current folder.
        const std::string path =
            directoryName == nullptr ? std::string(".") : platform::Utf8FromWide(directoryName);
        if (path.empty()) {
            return platform::Fail(ERROR_PATH_NOT_FOUND, FALSE);
        }
        struct statvfs volume {};
        if (const DWORD error = StatVolume(path, volume); error != ERROR_SUCCESS) {
            return platform::Fail(error, FALSE);
        }
        const ULONGLONG unit = volume.f_frsize != 0 ? volume.f_frsize : volume.f_bsize;
        if (freeBytesAvailableToCaller != nullptr) {
            freeBytesAvailableToCaller->QuadPart = static_cast<ULONGLONG>(volume.f_bavail) * unit;
        }
        if (totalNumberOfBytes != nullptr) {
            totalNumberOfBytes->QuadPart = static_cast<ULONGLONG>(volume.f_blocks) * unit;
        }
        if (totalNumberOfFreeBytes != nullptr) {
            totalNumberOfFreeBytes->QuadPart = static_cast<ULONGLONG>(volume.f_bfree) * unit;
        }
        return TRUE;
    } catch (const std::exception&) {
        // Out of memory.
        return platform::Fail(ERROR_NOT_ENOUGH_MEMORY, FALSE);
    }
}
