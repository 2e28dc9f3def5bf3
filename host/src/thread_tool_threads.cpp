// Threads of the thread tools, their wait and their names.
#include "handle_table.h"
#include "os/host_os.h"
#include "trace_output.h"

#include <rix/thread_tool.h>

#include <platform/text.h>

#include <chrono>
#include <condition_variable>
#include <thread>

namespace {

struct ThreadObject {
    std::mutex mutex;
    std::condition_variable endedChanged;
    bool ended = false;
    std::thread thread;

    ~ThreadObject() {
        if (thread.joinable()) {
            thread.detach();
        }
    }
};

constexpr DWORD kInfinite = 0xFFFFFFFFu;

rix::HandleTable<ThreadObject>& Threads() {
    static auto* table = new rix::HandleTable<ThreadObject>(0x20004);  // never destroyed
    return *table;
}

}  // namespace

HANDLE CThreadTool::StartThread(RIX_THREAD_PROC procedure, LPVOID argument, WORD) {
    if (procedure == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Out of memory or out of threads: no thread, and the caller is told. The
    // handle exists before the thread does, so no thread runs without one.
    std::shared_ptr<ThreadObject> object;
    HANDLE handle = nullptr;
    try {
        object = std::make_shared<ThreadObject>();
        handle = Threads().Add(object);
    } catch (const std::exception&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    try {
        // The thread holds its own reference, so a detached thread can still report its end.
        std::lock_guard<std::mutex> lock(object->mutex);
        object->thread = std::thread([object, procedure, argument] {
            // An exception must not end the process from a thread of ours;
            // the thread ends and says so.
            try {
                procedure(argument);
            } catch (...) {
                try {
                    rix::TraceErrorUtf8(rix::kLibrarySource, "A thread ended by an exception");
                } catch (...) {
                }
            }
            {
                std::lock_guard<std::mutex> ended(object->mutex);
                object->ended = true;
            }
            object->endedChanged.notify_all();
        });
    } catch (const std::exception&) {
        Threads().Remove(handle);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return handle;
}

BOOL CThreadTool::WaitForThread(HANDLE thread, DWORD timeoutMs) {
    const std::shared_ptr<ThreadObject> object = Threads().Find(thread);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::unique_lock<std::mutex> lock(object->mutex);
    const auto hasEnded = [&] { return object->ended; };
    if (timeoutMs == kInfinite) {
        object->endedChanged.wait(lock, hasEnded);
        return TRUE;
    }
    return object->endedChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), hasEnded) ? TRUE : FALSE;
}

BOOL CThreadTool::CloseThreadHandle(HANDLE thread) {
    const std::shared_ptr<ThreadObject> object = Threads().Remove(thread);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::unique_lock<std::mutex> lock(object->mutex);
    const bool ended = object->ended;
    std::thread own = std::move(object->thread);
    lock.unlock();
    // An ended thread is joined (it only has its last instructions left); one
    // still running, or the caller itself, runs on detached.
    if (ended && own.get_id() != std::this_thread::get_id()) {
        own.join();
    } else if (own.joinable()) {
        own.detach();
    }
    return TRUE;
}

void CThreadTool::SetThreadName(LPCWSTR name) {
    if (name == nullptr) {
        return;
    }
    rix::os::NameCurrentThread(name);
}

void CThreadTool::Sleep(DWORD milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
