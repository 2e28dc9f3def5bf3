#include <context/process_base_name.h>

#include <rix/string_tool.h>

bool ProcessHasBaseName(HANDLE process, LPCWSTR name) {
    HMODULE executable = nullptr;
    DWORD needed = 0;
    WCHAR baseName[MAX_PATH] = {};
    return EnumProcessModulesEx(process, &executable, sizeof(executable), &needed, LIST_MODULES_ALL) &&
           GetModuleBaseNameW(process, executable, baseName, MAX_PATH) != 0 &&
           CStringTool::CompareStringW(baseName, name);
}
