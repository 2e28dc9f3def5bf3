// Building the module's list of processes from the process table.
#include <modules/status_module_process.h>

#include <rix/string_tool.h>

namespace {

// The first buffer holds this many ids; it doubles until the table fits.
constexpr DWORD kInitialProcessIds = 1024;
// Beyond this the byte count of the buffer would not fit a DWORD.
constexpr DWORD kMostProcessIds = 0x10000000;

constexpr DWORD kProcessAccess = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ;

// Reads the table into `ids`; false when it cannot be read. A full buffer may
// mean a cut list, so it is grown and the table read again.
bool ReadProcessTable(std::vector<DWORD>& ids) {
    DWORD capacity = ids.size() < kInitialProcessIds ? kInitialProcessIds : static_cast<DWORD>(ids.size());
    for (;;) {
        ids.resize(capacity);
        DWORD bytes = 0;
        if (!EnumProcesses(ids.data(), capacity * static_cast<DWORD>(sizeof(DWORD)), &bytes)) {
            ids.clear();
            return false;
        }
        const DWORD count = bytes / static_cast<DWORD>(sizeof(DWORD));
        if (count < capacity || capacity >= kMostProcessIds) {
            ids.resize(count);
            return true;
        }
        capacity *= 2;
    }
}

// Opens `processId` when its executable's base name equals `name`; null
// otherwise.
HANDLE OpenIfNamed(DWORD processId, LPCWSTR name) {
    HANDLE process = OpenProcess(kProcessAccess, FALSE, processId);
    if (process == nullptr) {
        return nullptr;
    }
    // The first module listed is the executable.
    HMODULE executable = nullptr;
    DWORD needed = 0;
    WCHAR baseName[MAX_PATH] = {};
    if (EnumProcessModulesEx(process, &executable, sizeof(executable), &needed, LIST_MODULES_ALL) &&
        GetModuleBaseNameW(process, executable, baseName, MAX_PATH) != 0 &&
        CStringTool::CompareStringW(baseName, name)) {
        return process;
    }
    CloseHandle(process);
    return nullptr;
}

}  // namespace

void CStatusModuleProcess::CloseProcessHandles() {
    for (HANDLE process : processHandles) {
        CloseHandle(process);
    }
    processHandles.clear();
}

bool CStatusModuleProcess::FindProcesses() {
    CloseProcessHandles();
    if (!ReadProcessTable(processIds)) {
        return false;
    }
    for (DWORD processId : processIds) {
        if (processId == 0) {
            continue;  // the idle process
        }
        HANDLE process = OpenIfNamed(processId, processName);
        if (process == nullptr) {
            continue;
        }
        try {
            processHandles.push_back(process);
        } catch (...) {
            CloseHandle(process);
            throw;
        }
    }
    return true;
}
