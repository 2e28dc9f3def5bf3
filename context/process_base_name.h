// The executable base name of an open process, as the shared scan and the
// process modules compare it with a configured name.
#pragma once

#include <platform/windows_api.h>

// The calls that name a process. Tests give their own to show one failing.
struct ProcessNamingCalls {
    BOOL(WINAPI* enumProcessModulesEx)(HANDLE, HMODULE*, DWORD, LPDWORD, DWORD);
    DWORD(WINAPI* getModuleBaseName)(HANDLE, HMODULE, LPWSTR, DWORD);
    BOOL(WINAPI* queryFullProcessImageName)(HANDLE, DWORD, LPWSTR, PDWORD);
};

// The system's own calls.
const ProcessNamingCalls& SystemNamingCalls();

// The base name of the process's executable, its first module. A 32-bit
// process cannot list the modules of a 64-bit one (ERROR_PARTIAL_COPY), nor
// those of a process that is still starting, so when the module calls fail
// the name is the last part of the image path, which any handle with query
// rights gives. False when neither names the process.
bool ReadProcessBaseName(HANDLE process, WCHAR (&baseName)[MAX_PATH],
                         const ProcessNamingCalls& calls = SystemNamingCalls());

// Whether the executable of the open `process` has the base name `name`,
// compared by the host's rules for file names.
bool ProcessHasBaseName(HANDLE process, LPCWSTR name);
