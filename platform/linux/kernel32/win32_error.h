// Win32 last-error codes for the errno values that file and process calls meet.
#pragma once

#include <platform/linux/kernel.h>
#include <platform/linux/types.h>

#include <cerrno>

namespace platform {

// An errno value that has no Win32 counterpart travels as an application
// code (bit 29 of a Win32 error code marks codes that are not the system's),
// so that its text can still be given (FormatMessageW).
constexpr DWORD kErrnoErrorCode = 0x20000000u;

inline DWORD Win32ErrorFromErrno(int error) {
    switch (error) {
    case 0: return ERROR_SUCCESS;
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EIO:
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM: return ERROR_NOT_READY;
    default:
        return error > 0 && error < 0x10000 ? kErrnoErrorCode | static_cast<DWORD>(error) : ERROR_GEN_FAILURE;
    }
}

// Sets the last-error code and hands back `result`, for one-line failure returns.
template <typename T>
T Fail(DWORD error, T result) {
    SetLastError(error);
    return result;
}

}  // namespace platform
