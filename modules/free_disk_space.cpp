#include <modules/free_disk_space.h>

#include <driver/data_delivery.h>
#include <modules/disk_path_fallback.h>
#include <modules/megabytes.h>
#include <modules/text_parameter.h>

DWORD FreeDiskMegabytes(LPCWSTR path) {
    ULARGE_INTEGER freeToCaller{};
    // Only the caller's share is asked for: it honours per-user quotas.
    if (!GetDiskFreeSpaceExW(path, &freeToCaller, nullptr, nullptr)) {
        return 0;
    }
    return MegabytesFromBytes(freeToCaller.QuadPart);
}

HRESULT CFreeDiskSpace::Prepare() {
    constexpr DWORD capacity = sizeof(diskPath) / sizeof(diskPath[0]);
    if (!ReadTextParameter(*this, WSTR("diskPath"), diskPath, capacity)) {
        DefaultDiskPath(diskPath, capacity);
    }
    return S_OK;
}

HRESULT CFreeDiskSpace::Acquire(LONGLONG timeStamp, IStatusModule*) {
    const DWORD value = FreeDiskMegabytes(diskPath);
    DeliverSample(GetId(), &timeStamp, &value);
    return S_OK;
}
