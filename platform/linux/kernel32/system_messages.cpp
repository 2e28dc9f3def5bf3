// FormatMessageW for the error codes that the Linux provider sets: the
// English text Windows gives for a Win32 code, and the C library's text for
// an errno value that travels as an application code.
#include "kernel32/win32_error.h"

#include <platform/linux/kernel.h>
#include <platform/text.h>

#include <cstring>
#include <string>

namespace {

const char* Win32Text(DWORD code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND: return "The system cannot find the file specified.";
    case ERROR_PATH_NOT_FOUND: return "The system cannot find the path specified.";
    case ERROR_TOO_MANY_OPEN_FILES: return "The system cannot open the file.";
    case ERROR_ACCESS_DENIED: return "Access is denied.";
    case ERROR_INVALID_HANDLE: return "The handle is invalid.";
    case ERROR_NOT_ENOUGH_MEMORY: return "Not enough memory resources are available to process this command.";
    case ERROR_INVALID_DATA: return "The data is invalid.";
    case ERROR_NO_MORE_FILES: return "There are no more files.";
    case ERROR_NOT_READY: return "The device is not ready.";
    case ERROR_BAD_LENGTH: return "The program issued a command but the command length is incorrect.";
    case ERROR_GEN_FAILURE: return "A device attached to the system is not functioning.";
    case ERROR_INVALID_PARAMETER: return "The parameter is incorrect.";
    case ERROR_INSUFFICIENT_BUFFER: return "The data area passed to a system call is too small.";
    case ERROR_MOD_NOT_FOUND: return "The specified module could not be found.";
    case ERROR_NOACCESS: return "Invalid access to memory location.";
    case ERROR_TIMEOUT: return "This operation returned because the timeout period expired.";
    default: return nullptr;
    }
}

}  // namespace

extern "C" DWORD WINAPI FormatMessageW(DWORD flags, LPCVOID /*source*/, DWORD messageId, DWORD /*languageId*/,
                                       LPWSTR buffer, DWORD size, va_list* /*arguments*/) {
    if ((flags & ~FORMAT_MESSAGE_IGNORE_INSERTS) != FORMAT_MESSAGE_FROM_SYSTEM || buffer == nullptr) {
        return platform::Fail(ERROR_INVALID_PARAMETER, 0u);
    }
    std::string text;
    if ((messageId & ~0xFFFFu) == platform::kErrnoErrorCode) {
        char scratch[128];
        text = strerror_r(static_cast<int>(messageId & 0xFFFFu), scratch, sizeof scratch);
        text += '.';
    } else if (const char* known = Win32Text(messageId)) {
        text = known;
    } else {
        return platform::Fail(ERROR_MR_MID_NOT_FOUND, 0u);
    }
    text += "\r\n";  // as Windows ends its messages
    try {
        const platform::WideString wide = platform::WideFromUtf8(text);
        if (wide.size() + 1 > size) {
            return platform::Fail(ERROR_INSUFFICIENT_BUFFER, 0u);
        }
        std::memcpy(buffer, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
        return static_cast<DWORD>(wide.size());
    } catch (const std::exception&) {
        return platform::Fail(ERROR_NOT_ENOUGH_MEMORY, 0u);
    }
}
