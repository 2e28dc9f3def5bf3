// Where the free-disk channels measure when no diskPath is configured: the
// volume that holds the host's executable.
#pragma once

#include <platform/windows_api.h>

// Writes into `destination` (room for `capacity` characters, at least 3) the
// part of `executablePath` (its first `length` characters) that names that
// volume: the drive and its colon for a path that starts with a drive letter,
// otherwise the folder that holds the executable ("/" for a file at the root,
// the whole text when it has no folder part).
void DiskPathFromExecutable(LPCWSTR executablePath, DWORD length, LPWSTR destination, DWORD capacity);

// The same for this process's executable; "C:" when its path is unknown.
void DefaultDiskPath(LPWSTR destination, DWORD capacity);
