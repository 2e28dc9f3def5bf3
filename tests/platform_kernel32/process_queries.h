// Small helpers shared by the process tests: FILETIME counts, the name of an
// open process and the table of process ids.
#pragma once

#include <platform/text.h>
#include <platform/windows_api.h>

#include <string>
#include <vector>

namespace test {

inline ULONGLONG AsCount(const FILETIME& time) {
    return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// The executable name of an open process, as the process module reads it.
inline std::string BaseNameOf(HANDLE process) {
    HMODULE module = nullptr;
    DWORD needed = 0;
    if (!EnumProcessModulesEx(process, &module, sizeof(module), &needed, LIST_MODULES_ALL)) {
        return "<no modules>";
    }
    WCHAR name[MAX_PATH] = {};
    if (GetModuleBaseNameW(process, module, name, MAX_PATH) == 0) {
        return "<no name>";
    }
    return platform::Utf8FromWide(name);
}

// Every process id, growing the buffer until the list fits.
inline std::vector<DWORD> AllProcessIds() {
    std::vector<DWORD> ids(256);
    for (;;) {
        DWORD bytes = 0;
        if (!EnumProcesses(ids.data(), static_cast<DWORD>(ids.size() * sizeof(DWORD)), &bytes)) {
            return {};
        }
        if (bytes < ids.size() * sizeof(DWORD)) {
            ids.resize(bytes / sizeof(DWORD));
            return ids;
        }
        ids.resize(ids.size() * 2);
    }
}

}  // namespace test
