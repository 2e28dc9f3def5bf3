#include <modules/process_channels.h>

#include <modules/data_delivery.h>
#include <modules/status_module_process.h>

// Each channel is made only by the process module, which is the `module` its
// Acquire is given.

HRESULT CStatusProcessCpuLoad::Prepare() {
    return S_OK;
}

HRESULT CStatusProcessCpuLoad::Acquire(LONGLONG timeStamp, IStatusModule* module) {
    // A second CPU-load channel of the module gets the same load, not the
    // empty window that the first leaves behind.
    const BYTE value = static_cast<CStatusModuleProcess*>(module)->CpuLoadOfSample();
    DeliverSample(GetId(), &timeStamp, &value);
    return S_OK;
}

ULONGLONG SumWorkingSetBytes(const std::vector<HANDLE>& handles) {
    ULONGLONG sum = 0;
    for (HANDLE process : handles) {
        PROCESS_MEMORY_COUNTERS counters{};
        counters.cb = sizeof(counters);
        if (GetProcessMemoryInfo(process, &counters, sizeof(counters))) {
            sum += counters.WorkingSetSize;
        }
    }
    return sum;
}

HRESULT CStatusProcessMemory::Prepare() {
    return S_OK;
}

HRESULT CStatusProcessMemory::Acquire(LONGLONG timeStamp, IStatusModule* module) {
    const auto* owner = static_cast<CStatusModuleProcess*>(module);
    const DWORD value = MegabytesFromBytes(SumWorkingSetBytes(owner->processHandles));
    DeliverSample(GetId(), &timeStamp, &value);
    return S_OK;
}

HRESULT CStatusProcessThreadCount::Prepare() {
    return S_OK;
}

HRESULT CStatusProcessThreadCount::Acquire(LONGLONG timeStamp, IStatusModule* module) {
    const DWORD value = static_cast<CStatusModuleProcess*>(module)->GetProcessThreadCount();
    DeliverSample(GetId(), &timeStamp, &value);
    return S_OK;
}
