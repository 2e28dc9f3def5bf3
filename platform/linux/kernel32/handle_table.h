// The process-wide table behind HANDLE values: each open handle owns one
// object (a process, a tool-help snapshot). Handles are never reused, so a
// closed handle stays invalid instead of silently naming a newer object.
#pragma once

#include <platform/linux/types.h>

#include <cstddef>
#include <memory>

namespace platform::handles {

class HandleObject {
public:
    virtual ~HandleObject() = default;
};

// Registers `object` and returns its new handle; null when out of memory
// (last error set).
HANDLE Insert(std::shared_ptr<HandleObject> object) noexcept;

// The object of an open handle, or null. The object stays alive while the
// caller holds it, even if another thread closes the handle meanwhile.
std::shared_ptr<HandleObject> Lookup(HANDLE handle) noexcept;

template <typename T>
std::shared_ptr<T> LookupAs(HANDLE handle) noexcept {
    return std::dynamic_pointer_cast<T>(Lookup(handle));
}

// Drops the handle; false when it was not open.
bool Remove(HANDLE handle) noexcept;

// Number of open handles.
std::size_t LiveCount() noexcept;

}  // namespace platform::handles
