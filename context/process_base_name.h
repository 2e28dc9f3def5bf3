// Whether an open process runs the executable of a watched name.
#pragma once

#include <platform/windows_api.h>

// Whether the executable of the open `process` (its first module) has the
// base name `name`, compared by the host's rules for file names.
bool ProcessHasBaseName(HANDLE process, LPCWSTR name);
