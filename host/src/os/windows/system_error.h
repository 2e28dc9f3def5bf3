// Windows error codes as text for the host library's messages, and the owner
// of a kernel handle.
#pragma once

#include <platform/windows_api.h>

#include <string>
#include <utility>

namespace rix::os {

// "<what>: <the system's message> (error <code>)".
std::string SystemErrorText(const char* what, DWORD error);

// Owns a handle whose "none" is INVALID_HANDLE_VALUE, as CreateFileW returns it.
class UniqueFileHandle {
public:
    explicit UniqueFileHandle(HANDLE handle) : handle_(handle) {}
    ~UniqueFileHandle() { Close(); }
    UniqueFileHandle(const UniqueFileHandle&) = delete;
    UniqueFileHandle& operator=(const UniqueFileHandle&) = delete;

    HANDLE Get() const { return handle_; }
    bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    // False when closing failed (the handle is gone either way).
    bool Close() {
        const HANDLE handle = std::exchange(handle_, INVALID_HANDLE_VALUE);
        return handle == INVALID_HANDLE_VALUE || CloseHandle(handle) != FALSE;
    }

private:
    HANDLE handle_;
};

}  // namespace rix::os
