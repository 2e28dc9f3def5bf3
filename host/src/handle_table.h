// Handles of the thread tools: opaque numbers that map to shared objects.
// A handle is never reused, so a stale or foreign handle is refused instead
// of reaching some other object; an object stays alive while a call uses it,
// even if another thread closes its handle meanwhile.
//
// Kept apart from the Linux platform provider's kernel handle table on
// purpose: these handles belong to the host library's own calls, not to
// CloseHandle, so they must not count as (or be closable as) kernel handles,
// and the host library's Windows build is to hand out real Win32 handles.
#pragma once

#include <platform/windows_api.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace rix {

template <typename Object>
class HandleTable {
public:
    // `firstHandle` and the step keep event and thread handles apart.
    explicit HandleTable(uintptr_t firstHandle) : next_(firstHandle) {}

    HANDLE Add(std::shared_ptr<Object> object) {
        std::lock_guard<std::mutex> lock(mutex_);
        const uintptr_t value = next_;
        next_ += 8;
        objects_.emplace(value, std::move(object));
        return reinterpret_cast<HANDLE>(value);
    }

    std::shared_ptr<Object> Find(HANDLE handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = objects_.find(reinterpret_cast<uintptr_t>(handle));
        return found != objects_.end() ? found->second : nullptr;
    }

    std::shared_ptr<Object> Remove(HANDLE handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = objects_.find(reinterpret_cast<uintptr_t>(handle));
        if (found == objects_.end()) {
            return nullptr;
        }
        std::shared_ptr<Object> object = std::move(found->second);
        objects_.erase(found);
        return object;
    }

private:
    std::mutex mutex_;
    uintptr_t next_;
    std::unordered_map<uintptr_t, std::shared_ptr<Object>> objects_;
};

}  // namespace rix
