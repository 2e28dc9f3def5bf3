// What the host library needs from the operating system, behind one small
// interface with one implementation per system (os/posix/ today), chosen by
// CMake. Paths are UTF-8 here; an implementation converts them to the
// system's own form at the edge (UTF-16 for the wide calls on Windows), so
// that a folder with a non-ASCII name works on every system.
#pragma once

#include <platform/windows_api.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rix::os {

struct FileBytes {
    HRESULT result = S_OK;  // RIX_E_FILE_NOT_FOUND, RIX_E_FILE_UNREADABLE or S_OK
    std::string error;      // why, when result is a failure
    std::vector<char> bytes;
};

// The answer of a read that failed with `result`, for `error`'s reason.
inline FileBytes FailedRead(HRESULT result, std::string error) {
    FileBytes out;
    out.result = result;
    out.error = std::move(error);
    return out;
}

// Reads a whole regular file, telling a missing file from an unreadable one.
// A folder, a FIFO or a device is refused without blocking, and so is a file
// of more than `maxBytes` (RIX_E_FILE_UNREADABLE, with TooLargeText), before
// anything is read.
FileBytes ReadFileBytes(const std::string& path, uint64_t maxBytes = UINT64_MAX);

// "the file is 200.0 MB; files of more than 64.0 MB are refused" (MB of 2^20 bytes).
inline std::string TooLargeText(uint64_t size, uint64_t maxBytes) {
    const auto megabytes = [](uint64_t bytes) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / (1024.0 * 1024.0));
        return std::string(text);
    };
    return "the file is " + megabytes(size) + " MB; files of more than " + megabytes(maxBytes) +
           " MB are refused";
}

// Replaces a file atomically: the new content goes to a temporary file in the
// same folder, is flushed to disk and renamed over the target, and the rename
// is made durable. The target keeps its permission bits; a symbolic link is
// followed, so the link stays and the file it points to is replaced. On
// failure the target is untouched and no temporary file is left behind.
// Empty on success, otherwise what went wrong.
std::string ReplaceFileAtomically(const std::string& path, std::string_view content);

// True when `path` names an existing folder (a link to one counts).
bool IsFolder(const std::string& path);

// Whether two zero-terminated names are the same name as this system's file
// names compare: exactly on POSIX, without regard to case (ordinally, as
// NTFS does) on Windows.
bool SameName(LPCWSTR first, LPCWSTR second);

// The calendar time of `time` in UTC.
std::tm UtcCalendarTime(std::time_t time);

// Names the calling thread for debuggers and process listings, shortened to
// what the system keeps.
void NameCurrentThread(LPCWSTR name);

}  // namespace rix::os
