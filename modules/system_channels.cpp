#include <modules/system_channels.h>

#include <modules/data_delivery.h>
#include <modules/status_module_general.h>
#include <modules/text_parameter.h>
#include <rix/string_tool.h>

#include <limits>

namespace {

// Room for the executable's path, as on Windows.
constexpr DWORD kExecutablePathChars = 260;

bool IsAsciiLetter(WCHAR c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsSeparator(WCHAR c) {
    return c == '/' || c == '\\';
}

}  // namespace

// System CPU load.

BYTE CpuLoadPercent(const CpuTimeSnapshot& snapshot) {
    const ULONGLONG total = snapshot.totalTime - snapshot.prevTotalTime;
    const ULONGLONG idle = snapshot.idleTime - snapshot.prevIdleTime;
    if (total == 0 || idle >= total) {
        return 0;
    }
    const ULONGLONG busy = total - idle;
    // The product overflows only for an interval of centuries (a counter that
    // wrapped); the quotient is then taken in floating point instead.
    if (busy > std::numeric_limits<ULONGLONG>::max() / 100) {
        return static_cast<BYTE>(100.0 * static_cast<double>(busy) / static_cast<double>(total));
    }
    return static_cast<BYTE>(100 * busy / total);
}

HRESULT CCpuLoad::Prepare() {
    unreadable.NewRun();
    return S_OK;
}

HRESULT CCpuLoad::Acquire(LONGLONG timeStamp, IStatusModule* module) {
    // Only the general module creates this channel.
    const auto* owner = static_cast<CStatusModuleGeneral*>(module);
    if (owner->cpuTimes->readError != 0) {
        unreadable.WarnOfError(GetId(), owner->cpuTimes->readError, WSTR("the system's CPU times"));
    }
    const BYTE value = CpuLoadPercent(*owner->cpuTimes);
    DeliverSample(GetId(), &timeStamp, &value);
    return S_OK;
}

// Used memory.

bool ReadUsedMemoryMegabytes(DWORD& megabytes) {
    megabytes = 0;
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof(status);
    if (!GlobalMemoryStatusEx(&status)) {
        return false;
    }
    if (status.ullAvailPhys <= status.ullTotalPhys) {
        megabytes = MegabytesFromBytes(status.ullTotalPhys - status.ullAvailPhys);
    }
    return true;
}

HRESULT CUsedMemory::Prepare() {
    unreadable.NewRun();
    return S_OK;
}

HRESULT CUsedMemory::Acquire(LONGLONG timeStamp, IStatusModule*) {
    DWORD value = 0;
    if (!ReadUsedMemoryMegabytes(value)) {
        unreadable.WarnOfError(GetId(), GetLastError(), WSTR("the system's memory figures"));
    }
    DeliverSample(GetId(), &timeStamp, &value);
    return S_OK;
}

// Free disk space, and the volume measured without a diskPath.

bool ReadFreeDiskMegabytes(LPCWSTR path, DWORD& megabytes) {
    megabytes = 0;
    ULARGE_INTEGER freeToCaller{};
    // Only the caller's share is asked for: it honours per-user quotas.
    if (!GetDiskFreeSpaceExW(path, &freeToCaller, nullptr, nullptr)) {
        return false;
    }
    megabytes = MegabytesFromBytes(freeToCaller.QuadPart);
    return true;
}

HRESULT CFreeDiskSpace::Prepare() {
    constexpr DWORD capacity = sizeof(diskPath) / sizeof(diskPath[0]);
    if (!ReadTextParameter(*this, WSTR("diskPath"), diskPath, capacity)) {
        DefaultDiskPath(diskPath, capacity);
    }
    unreadable.NewRun();
    return S_OK;
}

HRESULT CFreeDiskSpace::Acquire(LONGLONG timeStamp, IStatusModule*) {
    DWORD value = 0;
    if (!ReadFreeDiskMegabytes(diskPath, value)) {
        // A 0 that looks like a full disk: say that it is not one.
        unreadable.WarnOfError(GetId(), GetLastError(), diskPath);
    }
    DeliverSample(GetId(), &timeStamp, &value);
    return S_OK;
}

void DiskPathFromExecutable(LPCWSTR executablePath, DWORD length, LPWSTR destination, DWORD capacity) {
    // "D:\\...": the drive names the volume.
    if (length >= 2 && IsAsciiLetter(executablePath[0]) && executablePath[1] == ':') {
        CStringTool::CopyString(destination, executablePath, 3);
        return;
    }
    // Elsewhere a drive letter means nothing: the executable's own folder
    // stands on the volume.
    DWORD folderLength = length;
    for (DWORD i = length; i > 0; --i) {
        if (IsSeparator(executablePath[i - 1])) {
            folderLength = i - 1 == 0 ? 1 : i - 1;  // a file at the root keeps the "/"
            break;
        }
    }
    const DWORD copyChars = folderLength + 1 < capacity ? folderLength + 1 : capacity;
    CStringTool::CopyString(destination, executablePath, copyChars);
}

void DefaultDiskPath(LPWSTR destination, DWORD capacity) {
    WCHAR executable[kExecutablePathChars] = {};
    const DWORD length = GetModuleFileNameW(GetModuleHandleW(nullptr), executable, kExecutablePathChars);
    if (length == 0) {
        CStringTool::CopyString(destination, WSTR("C:"), capacity);
        return;
    }
    // A path that filled the buffer was cut and may lack its terminator; its
    // folders are still the executable's own ancestors.
    DiskPathFromExecutable(executable, length < kExecutablePathChars ? length : kExecutablePathChars,
                           destination, capacity);
}
