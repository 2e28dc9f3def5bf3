#include <modules/disk_path_fallback.h>

#include <rix/string_tool.h>

namespace {

// Room for the executable's path, as on Windows.
constexpr DWORD kExecutablePathChars = 260;

bool IsAsciiLetter(WCHAR c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsSeparator(WCHAR c) {
    return c == '/' || c == '\\';
}

}  // namespace

void DiskPathFromExecutable(LPCWSTR executablePath, DWORD length, LPWSTR destination, DWORD capacity) {
    // "D:\\...": the drive names the volume.
    if (length >= 2 && IsAsciiLetter(executablePath[0]) && executablePath[1] == ':') {
        CStringTool::CopyString(destination, executablePath, 3);
        return;
    }
    // Elsewhere a drive letter means nothing: the executable's own folder
    // stands on the volume.
    DWORD folderLength = length;
    for (DWORD i = length; i > 0; --i) {
        if (IsSeparator(executablePath[i - 1])) {
            folderLength = i - 1 == 0 ? 1 : i - 1;  // a file at the root keeps the "/"
            break;
        }
    }
    const DWORD copyChars = folderLength + 1 < capacity ? folderLength + 1 : capacity;
    CStringTool::CopyString(destination, executablePath, copyChars);
}

void DefaultDiskPath(LPWSTR destination, DWORD capacity) {
    WCHAR executable[kExecutablePathChars] = {};
    const DWORD length = GetModuleFileNameW(GetModuleHandleW(nullptr), executable, kExecutablePathChars);
    if (length == 0) {
        CStringTool::CopyString(destination, WSTR("C:"), capacity);
        return;
    }
    // A path that filled the buffer was cut and may lack its terminator; its
    // folders are still the executable's own ancestors.
    DiskPathFromExecutable(executable, length < kExecutablePathChars ? length : kExecutablePathChars,
                           destination, capacity);
}
