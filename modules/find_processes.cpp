// Building the module's list of processes from the process table.
#include <modules/status_module_process.h>

#include <rix/string_tool.h>

namespace {

// The first buffer holds this many ids; it doubles until the table fits.
constexpr DWORD kInitialProcessIds = 1024;
// Beyond this the byte count of the buffer would not fit a DWORD.
constexpr DWORD kMostProcessIds = 0x10000000;

constexpr DWORD kProcessAccess = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ;

// Reads the table into the first `count` entries of `ids`; false when it
// cannot be read. A full buffer may mean a cut list, so it is grown and the
// table read again; it keeps its size for the next scan.
bool ReadProcessTable(std::vector<DWORD>& ids, DWORD& count) {
    if (ids.size() < kInitialProcessIds) {
        ids.resize(kInitialProcessIds);
    }
    for (;;) {
        const auto capacity = static_cast<DWORD>(ids.size());
        DWORD bytes = 0;
        if (!EnumProcesses(ids.data(), capacity * static_cast<DWORD>(sizeof(DWORD)), &bytes)) {
            count = 0;
            return false;
        }
        count = bytes / static_cast<DWORD>(sizeof(DWORD));
        if (count < capacity || capacity >= kMostProcessIds) {
            return true;
        }
        ids.resize(static_cast<size_t>(capacity) * 2);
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
    DWORD count = 0;
    if (!ReadProcessTable(processIds, count)) {
        return false;
    }
    for (DWORD i = 0; i < count; ++i) {
        const DWORD processId = processIds[i];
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
