#include <context/process_base_name.h>

#include <rix/string_tool.h>

const ProcessNamingCalls& SystemNamingCalls() {
    static constexpr ProcessNamingCalls kCalls{&EnumProcessModulesEx, &GetModuleBaseNameW,
                                               &QueryFullProcessImageNameW};
    return kCalls;
}

bool ReadProcessBaseName(HANDLE process, WCHAR (&baseName)[MAX_PATH], const ProcessNamingCalls& calls) {
    HMODULE executable = nullptr;
    DWORD needed = 0;
    if (calls.enumProcessModulesEx(process, &executable, sizeof(executable), &needed, LIST_MODULES_ALL) &&
        calls.getModuleBaseName(process, executable, baseName, MAX_PATH) != 0) {
        return true;
    }
    // Paths may be longer than MAX_PATH; only the last part must fit.
    WCHAR path[32768];
    auto length = static_cast<DWORD>(sizeof(path) / sizeof(path[0]));
    if (!calls.queryFullProcessImageName(process, 0, path, &length) || length == 0) {
        return false;
    }
    DWORD start = length;
    while (start > 0 && path[start - 1] != WCHAR('\\') && path[start - 1] != WCHAR('/')) {
        --start;
    }
    const DWORD nameLength = length - start;
    if (nameLength == 0 || nameLength >= MAX_PATH) {
        return false;
    }
    for (DWORD i = 0; i < nameLength; ++i) {
        baseName[i] = path[start + i];
    }
    baseName[nameLength] = 0;
    return true;
}

bool ProcessHasBaseName(HANDLE process, LPCWSTR name) {
    WCHAR baseName[MAX_PATH] = {};
    return ReadProcessBaseName(process, baseName) && CStringTool::CompareStringW(baseName, name);
}
