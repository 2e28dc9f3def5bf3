#pragma once

#include <platform/unique_handle.h>
#include <platform/windows_api.h>

#include <atomic>
#include <vector>

// What the process watch has told a process module since the module last
// took its requests; guarded by the context's watchMutex.
struct ProcessWatchRequests {
    // Processes of the watched name that started or ended, by id: the module
    // opens or drops just these.
    std::vector<DWORD> processIds;
    // An event may have been missed (one without an id, more than the list
    // keeps): the whole table must be read, by a scan that began after
    // `fullScanAfter` (a mark of the shared process-table scan).
    bool fullScan = false;
    ULONGLONG fullScanAfter = 0;
    // The processes of `processIds` that could be opened as the watched
    // program when their event came (their times read once, which ties each
    // handle to its process): one that ends before the module looks at it
    // still tells the CPU time it ended with.
    std::vector<platform::unique_handle> openedAtEvent;
};

// One watched executable name and the rescan flag of the process module that
// watches it, with the module's requests (null: a flag alone, every event
// asks for a full scan). The pointers are borrowed from that module.
struct ProcessWatchEntry {
    const WCHAR* watchedName;
    std::atomic<bool>* rescanFlag;
    ProcessWatchRequests* requests = nullptr;
};
