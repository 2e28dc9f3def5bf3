#include <modules/process_channels.h>

#include <modules/data_delivery.h>
#include <modules/status_module_process.h>
#include <platform/process_threads.h>

// Each channel is made only by the process module, which is the `module` its
// Acquire is given.

HRESULT CStatusProcessCpuLoad::Prepare() {
    return S_OK;
}

HRESULT CStatusProcessCpuLoad::Acquire(LONGLONG timeStamp, IStatusModule* module) {
    // A second CPU-load channel of the module gets the same load, not the
    // empty window that the first leaves behind.
    auto* owner = static_cast<CStatusModuleProcess*>(module);
    const BYTE value = owner->CpuLoadOfSample();
    if (owner->TickReadError() != 0) {
        owner->Unreadable().WarnOfError(GetId(), owner->TickReadError(), owner->processName);
    }
    DeliverSample(GetId(), &timeStamp, &value);
    return S_OK;
}

ULONGLONG SumWorkingSetBytes(const std::vector<HANDLE>& handles, DWORD* readError) {
    ULONGLONG sum = 0;
    for (HANDLE process : handles) {
        PROCESS_MEMORY_COUNTERS counters{};
        counters.cb = sizeof(counters);
        if (!GetProcessMemoryInfo(process, &counters, sizeof(counters))) {
            if (readError != nullptr) {
                *readError = GetLastError();
            }
        } else if (WorkingSetFits(counters.WorkingSetSize)) {
            sum += counters.WorkingSetSize;
        } else if (readError != nullptr) {
            *readError = ERROR_ARITHMETIC_OVERFLOW;
        }
    }
    return sum;
}

HRESULT CStatusProcessMemory::Prepare() {
    return S_OK;
}

HRESULT CStatusProcessMemory::Acquire(LONGLONG timeStamp, IStatusModule* module) {
    auto* owner = static_cast<CStatusModuleProcess*>(module);
    DWORD readError = 0;
    // Read with the tick's other figures when the module prepared for it; a
    // module driven without Prepare reads the memory on its own.
    const DWORD value =
        MegabytesFromBytes(owner->ReadsMemory() ? owner->SumTickWorkingSets(&readError)
                                                : SumWorkingSetBytes(owner->processHandles, &readError));
    if (readError != 0) {
        owner->Unreadable().WarnOfError(GetId(), readError, owner->processName);
    }
    DeliverSample(GetId(), &timeStamp, &value);
    return S_OK;
}

HRESULT CStatusProcessThreadCount::Prepare() {
    return S_OK;
}

HRESULT CStatusProcessThreadCount::Acquire(LONGLONG timeStamp, IStatusModule* module) {
    auto* owner = static_cast<CStatusModuleProcess*>(module);
    const DWORD value = owner->GetProcessThreadCount();
    if (owner->TickReadError() != 0) {
        owner->Unreadable().WarnOfError(GetId(), owner->TickReadError(), owner->processName);
    }
    DeliverSample(GetId(), &timeStamp, &value);
    return S_OK;
}
