// GetDiskFreeSpaceExW from statvfs of the given folder: f_bavail (what an
// unprivileged caller may still use, the counterpart of quotas) for the
// caller, f_bfree for the volume.
//
// statvfs on a file system that has stopped answering (a network or FUSE
// mount) waits in the kernel, and not even SIGKILL ends that wait. So each
// path's statvfs runs on a worker thread of that path, and the caller waits
// at most kVolumeAnswerLimit for it. While a call that did not answer in time
// is still pending, later calls for that path fail at once with
// ERROR_TIMEOUT: a hung mount holds one thread, and its callers (an
// acquisition thread, the stop that waits for it) go on. When no thread can
// be started (address space exhausted), the call measures on the caller's
// thread, unguarded, rather than not at all.
#include "kernel32/win32_error.h"

#include <platform/linux/kernel.h>
#include <platform/text.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include <pthread.h>
#include <sys/statvfs.h>

namespace {

// A local file system answers in microseconds; a remote one that takes longer
// than this is treated as not answering for this call.
constexpr std::chrono::milliseconds kVolumeAnswerLimit(500);
// A worker that has had nothing to do for this long ends; the next call
// starts another.
constexpr std::chrono::seconds kWorkerIdleLimit(10);

struct VolumeAnswer {
    int error = 0;  // errno of the failed statvfs, 0 on success
    struct statvfs volume {};
};

// The statvfs calls of one path: requests are numbered; the worker answers
// the latest one.
struct VolumeQuery {
    explicit VolumeQuery(std::string path) : path(std::move(path)) {}

    const std::string path;
    std::mutex mutex;  // guards everything below
    std::condition_variable requested;
    std::condition_variable answered;
    uint64_t lastRequest = 0;
    uint64_t lastAnswer = 0;
    VolumeAnswer answer;
    bool workerRunning = false;
    bool overdue = false;  // the pending request was not answered in time
};

VolumeAnswer Measure(const std::string& path) {
    VolumeAnswer answer;
    if (::statvfs(path.c_str(), &answer.volume) != 0) {
        answer.error = errno;
    }
    return answer;
}

// Runs on its own thread, detached, for as long as requests come.
void AnswerRequests(const std::shared_ptr<VolumeQuery>& query) {
    // A new thread inherits its creator's name; this one is not an acquisition thread.
    pthread_setname_np(pthread_self(), "statvfs");
    std::unique_lock lock(query->mutex);
    for (;;) {
        if (!query->requested.wait_for(lock, kWorkerIdleLimit,
                                       [&] { return query->lastRequest != query->lastAnswer; })) {
            query->workerRunning = false;
            return;
        }
        const uint64_t request = query->lastRequest;
        lock.unlock();
        const VolumeAnswer answer = Measure(query->path);
        lock.lock();
        query->answer = answer;
        query->lastAnswer = request;
        query->overdue = false;
        query->answered.notify_all();
    }
}

// A worker needs little stack: a small one keeps it startable when address
// space is scarce.
constexpr size_t kWorkerStackBytes = 256 * 1024;

// Starts the detached worker of `query`; false when no thread can be had.
bool StartWorker(const std::shared_ptr<VolumeQuery>& query) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        return false;
    }
    pthread_attr_setstacksize(&attributes, kWorkerStackBytes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    auto* own = new (std::nothrow) std::shared_ptr<VolumeQuery>(query);
    const auto body = [](void* argument) -> void* {
        const std::unique_ptr<std::shared_ptr<VolumeQuery>> held(
            static_cast<std::shared_ptr<VolumeQuery>*>(argument));
        AnswerRequests(*held);
        return nullptr;
    };
    pthread_t thread;
    const bool started = own != nullptr && pthread_create(&thread, &attributes, body, own) == 0;
    pthread_attr_destroy(&attributes);
    if (!started) {
        delete own;
    }
    return started;
}

// The queries by path. Never destroyed: a worker may still be waiting in the
// kernel when the process ends.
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

// statvfs of `path` within kVolumeAnswerLimit. Returns the Win32 error (0 on
// success).
DWORD StatVolume(const std::string& path, struct statvfs& volume) {
    const std::shared_ptr<VolumeQuery> query = QueryOf(path);
    std::unique_lock lock(query->mutex);
    if (query->overdue) {
        return ERROR_TIMEOUT;  // the mount has not answered an earlier call yet
    }
    if (query->lastRequest == query->lastAnswer) {
        ++query->lastRequest;  // else another caller's request is pending: share its answer
    }
    const uint64_t request = query->lastRequest;
    if (!query->workerRunning) {
        if (!StartWorker(query)) {
            // No thread to spare (out of memory): measured on this thread, as
            // without the guard, rather than not at all.
            lock.unlock();
            const VolumeAnswer answer = Measure(path);
            if (answer.error != 0) {
                return platform::Win32ErrorFromErrno(answer.error);
            }
            volume = answer.volume;
            return ERROR_SUCCESS;
        }
        query->workerRunning = true;
    }
    query->requested.notify_one();
    if (!query->answered.wait_for(lock, kVolumeAnswerLimit, [&] { return query->lastAnswer >= request; })) {
        query->overdue = true;
        return ERROR_TIMEOUT;
    }
    if (query->answer.error != 0) {
        return platform::Win32ErrorFromErrno(query->answer.error);
    }
    volume = query->answer.volume;
    return ERROR_SUCCESS;
}

}  // namespace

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
        // Out of memory, or no thread could be started for the path.
        return platform::Fail(ERROR_NOT_ENOUGH_MEMORY, FALSE);
    }
}
