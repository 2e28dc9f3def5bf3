#include "os/host_os.h"

#include <rix/result_codes.h>

#include <platform/system_error_text.h>
#include <platform/text.h>
#include <platform/unique_handle.h>

namespace rix::os {
namespace {

bool IsMissing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME ||
           error == ERROR_BAD_NETPATH;
}

}  // namespace

FileBytes ReadFileBytes(const std::string& path, uint64_t maxBytes) {
    if (path.empty()) {
        return FailedRead(RIX_E_FILE_NOT_FOUND, "no file name given");
    }
    const platform::WideString wide = platform::WideFromUtf8(path);
    // A folder cannot be opened as a file at all: tell it apart first.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (IsMissing(error)) {
            return FailedRead(RIX_E_FILE_NOT_FOUND, "file not found");
        }
        return FailedRead(RIX_E_FILE_UNREADABLE, platform::SystemErrorText("cannot examine the file", error));
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return FailedRead(RIX_E_FILE_UNREADABLE, "is a folder, not a file");
    }
    platform::unique_hfile file(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD error = GetLastError();
        if (IsMissing(error)) {
            return FailedRead(RIX_E_FILE_NOT_FOUND, "file not found");
        }
        return FailedRead(RIX_E_FILE_UNREADABLE, platform::SystemErrorText("cannot open the file", error));
    }
    // A pipe or a device would block or never end: only disk files are read.
    if (GetFileType(file.get()) != FILE_TYPE_DISK) {
        return FailedRead(RIX_E_FILE_UNREADABLE, "is not a regular file");
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) {
        return FailedRead(RIX_E_FILE_UNREADABLE,
                          platform::SystemErrorText("cannot examine the file", GetLastError()));
    }
    if (static_cast<uint64_t>(size.QuadPart) > maxBytes) {
        return FailedRead(RIX_E_FILE_UNREADABLE,
                          TooLargeText(static_cast<uint64_t>(size.QuadPart), maxBytes));
    }
    FileBytes out;
    out.bytes.reserve(static_cast<size_t>(size.QuadPart));
    char chunk[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr)) {
            return FailedRead(RIX_E_FILE_UNREADABLE,
                              platform::SystemErrorText("cannot read the file", GetLastError()));
        }
        if (got == 0) {
            break;
        }
        // A file that grows while it is read is held to the same limit.
        if (out.bytes.size() + got > maxBytes) {
            return FailedRead(RIX_E_FILE_UNREADABLE, TooLargeText(out.bytes.size() + got, maxBytes));
        }
        out.bytes.insert(out.bytes.end(), chunk, chunk + got);
    }
    return out;
}

}  // namespace rix::os
