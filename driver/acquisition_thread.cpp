#include <driver/acquisition_thread.h>

#include <driver/base_period.h>
#include <driver/status_system.h>
#include <modules/status_module.h>

namespace {

void AcquireAll(CStatusSystem& system, LONGLONG timeStamp) {
    for (WORD i = 0; i < system.GetChildNodeCount(); ++i) {
        IStatusModule* module = system.ModuleAt(i);
        if (module != nullptr && module->IsActive()) {
            module->Acquire(timeStamp);
        }
    }
}

// The module at index 0 is the general module and is never refreshed.
void RefreshProcessModules(CStatusSystem& system, BOOL flag) {
    for (WORD i = 1; i < system.GetChildNodeCount(); ++i) {
        IStatusModule* module = system.ModuleAt(i);
        if (module != nullptr && module->IsActive()) {
            module->Refresh(flag);
        }
    }
}

// A first CPU-time snapshot and process baseline, then the lead second, so
// that the next sample covers a real interval.
void TakeBaselineAndLead(CStatusSystem& system) {
    system.context->UpdateCpuTimes(system.cpuTimes);
    RefreshProcessModules(system, FALSE);
    CThreadTool::Sleep(kLeadTimeMs);
}

}  // namespace

DWORD WINAPI AcquisitionThread(LPVOID argument) {
    CStatusSystem& system = *static_cast<CStatusSystem*>(argument);
    CThreadTool::SetThreadName(WSTR("QNDStatusCalc"));

    // A long period measures the CPU over the second before each sample and
    // waits the rest of the period; a short one leads in once.
    const DWORD prepared = system.periodMs.load();
    const bool longPeriod = prepared > kLongPeriodThresholdMs;
    if (longPeriod) {
        system.periodMs.store(prepared - kLeadTimeMs);
    } else {
        TakeBaselineAndLead(system);
    }

    for (;;) {
        if (longPeriod) {
            TakeBaselineAndLead(system);
        }
        LONGLONG timeStamp = 0;
        CRixNode::GetTimeStamp(&timeStamp);
        system.context->UpdateCpuTimes(system.cpuTimes);
        AcquireAll(system, timeStamp);
        if (!longPeriod) {
            RefreshProcessModules(system, TRUE);
        }
        if (CThreadTool::WaitForEvent(system.stopEvent, system.periodMs.load())) {
            break;
        }
    }
    return 0;
}
