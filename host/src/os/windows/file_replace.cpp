// The atomic replace on Windows. What the POSIX version keeps, in Windows
// terms:
// - the mode: an existing target is swapped with ReplaceFileW, which keeps
//   its access list (DACL), creation time, short name and named streams, and
//   its attributes (hidden, system, archive, not indexed) are set again on
//   the new content; a read-only target is refused, as Windows refuses to
//   replace it;
// - a symbolic link: the link is followed (GetFinalPathNameByHandleW), so the
//   link stays and the file it points to gets the new content; a dangling
//   link is replaced by the file itself;
// - durability: the temporary file is flushed before the swap; a new target
//   is moved into place with MOVEFILE_WRITE_THROUGH, and after ReplaceFileW
//   (which has no write-through flag) the replaced file is flushed once more,
//   which commits its metadata.
#include "os/host_os.h"

#include <platform/system_error_text.h>
#include <platform/text.h>
#include <platform/unique_handle.h>

#include <atomic>
#include <string>

namespace rix::os {
namespace {

using platform::WideString;

// The file a link points to; the path itself when it is no link or the link dangles.
WideString ResolvedTarget(const WideString& path) {
    platform::unique_hfile file(CreateFileW(path.c_str(), 0,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) {
        return path;
    }
    WCHAR buffer[MAX_PATH];
    DWORD length = GetFinalPathNameByHandleW(file.get(), buffer, MAX_PATH, FILE_NAME_NORMALIZED);
    if (length == 0) {
        return path;
    }
    if (length < MAX_PATH) {
        return WideString(buffer, length);
    }
    WideString longer(length, L'\0');
    length = GetFinalPathNameByHandleW(file.get(), longer.data(), length, FILE_NAME_NORMALIZED);
    if (length == 0 || length >= longer.size()) {
        return path;
    }
    longer.resize(length);
    return longer;
}

// A temporary file beside the target, created exclusively.
HANDLE CreateTemporary(const WideString& path, WideString& temporary) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary =
            path + L".tmp-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter++);
        const HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) {
            return file;
        }
    }
    SetLastError(ERROR_FILE_EXISTS);
    return INVALID_HANDLE_VALUE;
}

bool WriteAll(HANDLE file, std::string_view content) {
    while (!content.empty()) {
        const DWORD chunk = content.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(content.size());
        DWORD written = 0;
        if (!WriteFile(file, content.data(), chunk, &written, nullptr)) {
            return false;
        }
        content.remove_prefix(written);
    }
    return true;
}

// Commits the replaced file's data and metadata; the content is in place either way.
void FlushReplaced(const WideString& path) {
    platform::unique_hfile file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file) {
        FlushFileBuffers(file.get());
    }
}

}  // namespace

std::string ReplaceFileAtomically(const std::string& requestedPath, std::string_view content) {
    if (requestedPath.empty()) {
        return "no file name given";
    }
    const WideString path = ResolvedTarget(platform::WideFromUtf8(requestedPath));
    const DWORD attributes = GetFileAttributesW(path.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return "the target is a folder";
    }
    WideString temporary;
    platform::unique_hfile file(CreateTemporary(path, temporary));
    if (!file) {
        return platform::SystemErrorText("cannot create a temporary file in the target's folder",
                                         GetLastError());
    }
    std::string error;
    if (!WriteAll(file.get(), content)) {
        error = platform::SystemErrorText("cannot write the temporary file", GetLastError());
    } else if (!FlushFileBuffers(file.get())) {
        error = platform::SystemErrorText("cannot flush the temporary file", GetLastError());
    }
    if (!CloseHandle(file.release()) && error.empty()) {
        error = platform::SystemErrorText("cannot close the temporary file", GetLastError());
    }
    if (error.empty()) {
        const BOOL replaced = exists ? ReplaceFileW(path.c_str(), temporary.c_str(), nullptr,
                                                    REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
                                     : MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH);
        if (!replaced) {
            error = platform::SystemErrorText("cannot replace the target", GetLastError());
        }
    }
    if (!error.empty()) {
        DeleteFileW(temporary.c_str());
        return error;
    }
    if (exists) {
        constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
        if ((attributes & kKept) != 0) {
            SetFileAttributesW(path.c_str(), attributes & kKept);
        }
        FlushReplaced(path);
    }
    return {};
}

}  // namespace rix::os
