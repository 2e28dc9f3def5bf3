#include <context/shared_process_scan.h>

#include <context/process_base_name.h>
#include <platform/process_snapshot.h>
#include <platform/unique_handle.h>

namespace {

// The first buffer holds this many ids; it doubles until the table fits.
constexpr DWORD kInitialProcessIds = 1024;
// Beyond this the byte count of the buffer would not fit a DWORD.
constexpr DWORD kMostProcessIds = 0x10000000;

constexpr DWORD kProcessAccess = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ;

// Reads the table into the first `count` entries of `ids`; false when it
// cannot be read. A full buffer may mean a cut list, so it is grown and the
// table read again; it keeps its size for the next scan.
bool ReadProcessIds(std::vector<DWORD>& ids, DWORD& count) {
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

enum class Naming { Named, NotOurs, OutOfMemory };

// The base name of the process's executable. NotOurs when the process cannot
// be opened or named (it ended, or it is not ours to read); OutOfMemory when
// memory ran out on the way, so nothing is known of it.
Naming ReadBaseName(DWORD processId, WCHAR (&baseName)[MAX_PATH]) {
    const platform::unique_handle process(OpenProcess(kProcessAccess, FALSE, processId));
    if (process && ReadProcessBaseName(process.get(), baseName)) {
        return Naming::Named;
    }
    return GetLastError() == ERROR_NOT_ENOUGH_MEMORY ? Naming::OutOfMemory : Naming::NotOurs;
}

}  // namespace

bool SharedProcessScan::TakeSnapshotLocked() {
    snapshotIds_.clear();
    snapshotNames_.clear();
    snapshotNameStarts_.clear();
    return platform::for_each_process([&](const PROCESSENTRY32W& entry) {
        snapshotIds_.push_back(entry.th32ProcessID);
        snapshotNameStarts_.push_back(snapshotNames_.size());
        for (const WCHAR* c = entry.szExeFile; *c != 0; ++c) {
            snapshotNames_.push_back(*c);
        }
        snapshotNames_.push_back(0);
    });
}

bool SharedProcessScan::ReadTableLocked() {
    processIds_.clear();
    names_.clear();
    nameStarts_.clear();
    DWORD count = 0;
    if (!ReadProcessIds(idBuffer_, count)) {
        return false;
    }
    for (DWORD i = 0; i < count; ++i) {
        const DWORD processId = idBuffer_[i];
        if (processId == 0) {
            continue;  // the idle process
        }
        WCHAR baseName[MAX_PATH] = {};
        const Naming naming = ReadBaseName(processId, baseName);
        if (naming == Naming::OutOfMemory) {
            return false;  // a list without a process that may be watched is no table
        }
        if (naming == Naming::NotOurs) {
            continue;
        }
        processIds_.push_back(processId);
        nameStarts_.push_back(names_.size());
        for (const WCHAR* c = baseName; *c != 0; ++c) {
            names_.push_back(*c);
        }
        names_.push_back(0);
    }
    return true;
}
