// Owners of kernel handles, closed with CloseHandle. Two kinds, as the calls
// that open them report failure: unique_handle for calls that return null
// (OpenProcess), unique_hfile for calls that return INVALID_HANDLE_VALUE
// (CreateFile, CreateToolhelp32Snapshot).
#pragma once

#include <platform/unique_any.h>
#include <platform/windows_api.h>

namespace platform {

struct handle_null_traits {
    using type = HANDLE;
    static HANDLE Invalid() noexcept { return nullptr; }
    static void Close(HANDLE handle) noexcept { CloseHandle(handle); }
};

struct handle_invalid_traits {
    using type = HANDLE;
    static HANDLE Invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void Close(HANDLE handle) noexcept { CloseHandle(handle); }
};

using unique_handle = unique_any<handle_null_traits>;
using unique_hfile = unique_any<handle_invalid_traits>;

}  // namespace platform
