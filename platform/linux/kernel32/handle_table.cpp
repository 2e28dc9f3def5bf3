#include "kernel32/handle_table.h"

#include "kernel32/win32_error.h"

#include <platform/handle_diagnostics.h>
#include <platform/linux/kernel.h>

#include <atomic>
#include <mutex>
#include <unordered_map>

namespace platform::handles {
namespace {

// Handle values are multiples of 4 as on Windows, starting well away from
// null and never reaching INVALID_HANDLE_VALUE in practice.
constexpr uintptr_t kFirstHandle = 0x1000;
constexpr uintptr_t kHandleStep = 4;

// The table is split into shards by handle value, each with its own lock, so
// that threads working on different handles (process modules of several
// systems scanning at once) do not wait for each other. Consecutive handles
// fall into different shards.
constexpr size_t kShards = 64;

struct alignas(64) Shard {
    std::mutex mutex;
    std::unordered_map<uintptr_t, std::shared_ptr<HandleObject>> objects;
};

struct Table {
    std::atomic<uintptr_t> next{kFirstHandle};
    std::atomic<size_t> live{0};
    Shard shards[kShards];

    Shard& ShardOf(uintptr_t value) { return shards[(value / kHandleStep) % kShards]; }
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
    // Values are never handed out twice, so a closed handle never names a newer object.
    const uintptr_t value = table.next.fetch_add(kHandleStep);
    Shard& shard = table.ShardOf(value);
    try {
        std::lock_guard lock(shard.mutex);
        shard.objects.emplace(value, std::move(object));
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    table.live.fetch_add(1);
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<HandleObject> Lookup(HANDLE handle) noexcept {
    const auto value = reinterpret_cast<uintptr_t>(handle);
    Shard& shard = TheTable().ShardOf(value);
    std::lock_guard lock(shard.mutex);
    const auto it = shard.objects.find(value);
    return it == shard.objects.end() ? nullptr : it->second;
}

bool Remove(HANDLE handle) noexcept {
    const auto value = reinterpret_cast<uintptr_t>(handle);
    Table& table = TheTable();
    Shard& shard = table.ShardOf(value);
    std::shared_ptr<HandleObject> object;
    {
        std::lock_guard lock(shard.mutex);
        const auto it = shard.objects.find(value);
        if (it == shard.objects.end()) {
            return false;
        }
        object = std::move(it->second);
        shard.objects.erase(it);
    }
    table.live.fetch_sub(1);
    // The object (and the descriptors it owns) is released outside the lock.
    return true;
}

std::size_t LiveCount() noexcept {
    return TheTable().live.load();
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
