/*
 * Reads the working set of each listed process anew at every sample, adds them in bytes and
 * converts only the total to MB.
 */
#include <modules/status_process_memory.h>

#include <driver/data_delivery.h>
#include <modules/megabytes.h>
#include <modules/status_module_process.h>

ULONGLONG SumWorkingSetBytes(const std::vector<HANDLE>& handles) {
    ULONGLONG sum = 0;
    for (HANDLE process : handles) {
        PROCESS_MEMORY_COUNTERS counters{};
        counters.cb = sizeof(counters);
        if (GetProcessMemoryInfo(process, &counters, sizeof(counters))) {
            // Pages shared between processes count in each one's working set, so the sum can
            // exceed the physical memory they occupy.
            sum += counters.WorkingSetSize;
        }
    }
    return sum;
}

HRESULT CStatusProcessMemory::Prepare() {
    return S_OK;
}

HRESULT CStatusProcessMemory::Acquire(LONGLONG timeStamp, IStatusModule* module) {
    // Only the process module creates this channel.
    const auto* owner = static_cast<CStatusModuleProcess*>(module);
    const DWORD value = MegabytesFromBytes(SumWorkingSetBytes(owner->processHandles));
    DeliverSample(GetId(), &timeStamp, &value);
    return S_OK;
}
