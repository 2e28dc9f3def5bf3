#include <modules/used_memory.h>

#include <driver/data_delivery.h>
#include <modules/megabytes.h>

DWORD UsedMemoryMegabytes() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof(status);
    if (!GlobalMemoryStatusEx(&status) || status.ullAvailPhys > status.ullTotalPhys) {
        return 0;
    }
    return MegabytesFromBytes(status.ullTotalPhys - status.ullAvailPhys);
}

HRESULT CUsedMemory::Prepare() {
    return S_OK;
}

HRESULT CUsedMemory::Acquire(LONGLONG timeStamp, IStatusModule*) {
    const DWORD value = UsedMemoryMegabytes();
    DeliverSample(GetId(), &timeStamp, &value);
    return S_OK;
}
