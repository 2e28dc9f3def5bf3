// Unnamed manual-reset events: once set, every wait succeeds until a reset.
#include "handle_table.h"

#include <rix/thread_tool.h>

#include <chrono>
#include <condition_variable>

namespace {

struct EventObject {
    std::mutex mutex;
    std::condition_variable changed;
    bool signalled = false;
};

constexpr DWORD kInfinite = 0xFFFFFFFFu;

// Never destroyed: plug-ins close their events from static destructors too.
rix::HandleTable<EventObject>& Events() {
    static auto* table = new rix::HandleTable<EventObject>(0x10000);
    return *table;
}

}  // namespace

HANDLE CThreadTool::CreateEventW(LPCWSTR name) {
    if (name != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);  // named events are not offered
        return nullptr;
    }
    return Events().Add(std::make_shared<EventObject>());
}

BOOL CThreadTool::SetEvent(HANDLE event) {
    const std::shared_ptr<EventObject> object = Events().Find(event);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> lock(object->mutex);
        object->signalled = true;
    }
    object->changed.notify_all();
    return TRUE;
}

BOOL CThreadTool::ResetEvent(HANDLE event) {
    const std::shared_ptr<EventObject> object = Events().Find(event);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(object->mutex);
    object->signalled = false;
    return TRUE;
}

BOOL CThreadTool::WaitForEvent(HANDLE event, DWORD timeoutMs) {
    const std::shared_ptr<EventObject> object = Events().Find(event);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::unique_lock<std::mutex> lock(object->mutex);
    const auto isSignalled = [&] { return object->signalled; };
    if (timeoutMs == kInfinite) {
        object->changed.wait(lock, isSignalled);
        return TRUE;
    }
    return object->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), isSignalled) ? TRUE : FALSE;
}

BOOL CThreadTool::CloseEventHandle(HANDLE event) {
    if (!Events().Remove(event)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
