#include "kernel/handle_table.h"

#include "kernel/win32_error.h"

#include <platform/handle_diagnostics.h>
#include <platform/linux/kernel.h>

#include <mutex>
#include <unordered_map>

namespace platform::handles {
namespace {

// Handle values are multiples of 4 as on Windows, starting well away from
// null and never reaching INVALID_HANDLE_VALUE in practice.
constexpr uintptr_t kFirstHandle = 0x1000;
constexpr uintptr_t kHandleStep = 4;

struct Table {
    std::mutex mutex;
    uintptr_t next = kFirstHandle;
    std::unordered_map<uintptr_t, std::shared_ptr<HandleObject>> objects;
};

// Created on first use and never destroyed, so handles closed by static
// destructors at exit still find it.
Table& TheTable() {
    static Table* table = new Table;
    return *table;
}

}  // namespace

HANDLE Insert(std::shared_ptr<HandleObject> object) noexcept {
    Table& table = TheTable();
    try {
        std::lock_guard lock(table.mutex);
        const uintptr_t value = table.next;
        table.objects.emplace(value, std::move(object));
        table.next += kHandleStep;
        return reinterpret_cast<HANDLE>(value);
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

std::shared_ptr<HandleObject> Lookup(HANDLE handle) noexcept {
    Table& table = TheTable();
    std::lock_guard lock(table.mutex);
    const auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
    return it == table.objects.end() ? nullptr : it->second;
}

bool Remove(HANDLE handle) noexcept {
    std::shared_ptr<HandleObject> object;
    Table& table = TheTable();
    {
        std::lock_guard lock(table.mutex);
        const auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
        if (it == table.objects.end()) {
            return false;
        }
        object = std::move(it->second);
        table.objects.erase(it);
    }
    // The object (and the descriptors it owns) is released outside the lock.
    return true;
}

std::size_t LiveCount() noexcept {
    Table& table = TheTable();
    std::lock_guard lock(table.mutex);
    return table.objects.size();
}

}  // namespace platform::handles

extern "C" BOOL WINAPI CloseHandle(HANDLE object) {
    if (!platform::handles::Remove(object)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

extern "C" DWORD PlatformLiveHandleCount(void) {
    return static_cast<DWORD>(platform::handles::LiveCount());
}
