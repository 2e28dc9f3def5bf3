// The structures of the Windows slice keep the layouts documented for a
// 64-bit build, so any C or C++ caller can use them as on Windows. Checked
// when this file compiles.
#include <platform/windows_api.h>

#include <cstddef>

static_assert(sizeof(DWORD) == 4 && sizeof(BOOL) == 4 && sizeof(LONG) == 4);
static_assert(sizeof(SIZE_T) == sizeof(void*) && sizeof(HANDLE) == sizeof(void*));
static_assert(sizeof(WCHAR) == 2);
static_assert(sizeof(FILETIME) == 8 && offsetof(FILETIME, dwHighDateTime) == 4);
static_assert(sizeof(ULARGE_INTEGER) == 8);

static_assert(sizeof(MEMORYSTATUSEX) == 64);
static_assert(offsetof(MEMORYSTATUSEX, ullTotalPhys) == 8);
static_assert(offsetof(MEMORYSTATUSEX, ullAvailPhys) == 16);
static_assert(offsetof(MEMORYSTATUSEX, ullAvailExtendedVirtual) == 56);

static_assert(sizeof(PROCESS_MEMORY_COUNTERS) == 72);
static_assert(offsetof(PROCESS_MEMORY_COUNTERS, PeakWorkingSetSize) == 8);
static_assert(offsetof(PROCESS_MEMORY_COUNTERS, WorkingSetSize) == 16);
static_assert(offsetof(PROCESS_MEMORY_COUNTERS, PeakPagefileUsage) == 64);

static_assert(sizeof(PROCESSENTRY32W) == 568);
static_assert(offsetof(PROCESSENTRY32W, th32ProcessID) == 8);
static_assert(offsetof(PROCESSENTRY32W, th32DefaultHeapID) == 16);
static_assert(offsetof(PROCESSENTRY32W, cntThreads) == 28);
static_assert(offsetof(PROCESSENTRY32W, th32ParentProcessID) == 32);
static_assert(offsetof(PROCESSENTRY32W, szExeFile) == 44);
