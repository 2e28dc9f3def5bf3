#include "table_reads.h"

#include <platform/windows_api.h>

#include <dlfcn.h>

namespace rescantest {

std::function<void()> duringNextScan;
std::atomic<int> tableReads{0};
std::atomic<int> snapshots{0};

}  // namespace rescantest

// Interposes the platform's EnumProcesses for this test binary only: the
// plug-in's objects are linked in statically and resolve to this definition.
extern "C" BOOL WINAPI EnumProcesses(DWORD* processIds, DWORD cb, LPDWORD bytesReturned) {
    using Real = BOOL (*)(DWORD*, DWORD, LPDWORD);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "EnumProcesses"));
    ++rescantest::tableReads;
    if (rescantest::duringNextScan) {
        auto hook = std::move(rescantest::duringNextScan);
        rescantest::duringNextScan = nullptr;
        hook();
    }
    return real(processIds, cb, bytesReturned);
}

extern "C" HANDLE WINAPI CreateToolhelp32Snapshot(DWORD flags, DWORD processId) {
    using Real = HANDLE (*)(DWORD, DWORD);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "CreateToolhelp32Snapshot"));
    ++rescantest::snapshots;
    return real(flags, processId);
}
