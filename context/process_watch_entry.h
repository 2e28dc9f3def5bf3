#pragma once

#include <platform/windows_api.h>

#include <atomic>

// One watched executable name and the rescan flag of the process module that
// watches it. Both pointers are borrowed from that module.
struct ProcessWatchEntry {
    const WCHAR* watchedName;
    std::atomic<bool>* rescanFlag;
};
