#include <driver/acquisition.h>

#include <context/status_context.h>
#include <driver/status_system.h>
#include <modules/period_rules.h>
#include <modules/status_module.h>
#include <platform/text.h>

#include <exception>
#include <string>

namespace {

// The acquisition thread of a running system: one tick per base period.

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

// A tick begins: the system's CPU times are read, and the thread counts of
// the tick will be taken anew when a module's readings first ask for one.
void BeginTick(CStatusSystem& system) {
    system.context->UpdateCpuTimes(system.cpuTimes);
    system.threadCounts.NewTick();
}

// A first CPU-time snapshot and process baseline, then the lead second, so
// that the next sample covers a real interval.
void TakeBaselineAndLead(CStatusSystem& system) {
    BeginTick(system);
    RefreshProcessModules(system, FALSE);
    CThreadTool::Sleep(kLeadTimeMs);
}

// Traces the error that `compose` builds, or `fallback` when building or
// tracing it runs out of memory; never throws.
template <typename Compose>
void TraceErrorSafely(Compose compose, LPCWSTR fallback) noexcept {
    try {
        const platform::WideString text = compose();
        CRixConfiguration::TraceError(WSTR("Status"), text.c_str());
        return;
    } catch (const std::exception&) {
    }
    try {
        CRixConfiguration::TraceError(WSTR("Status"), fallback);
    } catch (const std::exception&) {
    }
}

// No exception may leave the thread: a tick that fails (out of memory, a
// mutex that cannot be taken) loses that tick's values, is traced as an error
// once per run, and the thread goes on with the next tick.
class TickFailureReport {
public:
    void Failed(const std::exception& failure) noexcept {
        if (reported_) {
            return;
        }
        reported_ = true;
        TraceErrorSafely(
            [&] {
                platform::WideString text = WSTR("Acquisition: a tick failed (");
                for (const char* c = failure.what(); *c != '\0'; ++c) {
                    text += static_cast<unsigned char>(*c) < 0x80 ? static_cast<WCHAR>(*c) : WCHAR('?');
                }
                return text + WSTR("); the values of failed ticks are missing");
            },
            WSTR("Acquisition: a tick failed; the values of failed ticks are missing"));
    }

private:
    bool reported_ = false;
};

// `argument` is the CStatusSystem. Returns 0 once the stop event is signalled.
DWORD WINAPI AcquisitionThread(LPVOID argument) {
    CStatusSystem& system = *static_cast<CStatusSystem*>(argument);
    CThreadTool::SetThreadName(WSTR("QNDStatusCalc"));
    TickFailureReport failures;

    // A long period measures the CPU over the second before each sample and
    // waits the rest of the period; a short one leads in once.
    const DWORD prepared = system.periodMs.load();
    const bool longPeriod = prepared > kLongPeriodThresholdMs;
    if (longPeriod) {
        system.periodMs.store(prepared - kLeadTimeMs);
    } else {
        try {
            TakeBaselineAndLead(system);
        } catch (const std::exception& failure) {
            failures.Failed(failure);
        }
    }

    for (;;) {
        try {
            if (longPeriod) {
                TakeBaselineAndLead(system);
            }
            LONGLONG timeStamp = 0;
            CRixNode::GetTimeStamp(&timeStamp);
            BeginTick(system);
            AcquireAll(system, timeStamp);
            if (!longPeriod) {
                RefreshProcessModules(system, TRUE);
            }
        } catch (const std::exception& failure) {
            failures.Failed(failure);
        }
        if (CThreadTool::WaitForEvent(system.stopEvent, system.periodMs.load())) {
            break;
        }
    }
    return 0;
}

// Preparing a run.

// The process watch and Refresh concern only the modules from index 1 on.
bool HasProcessModules(CStatusSystem& system) {
    return system.GetChildNodeCount() > 1;
}

// A system that a run passes by is invalid, inactive or has no modules.
bool TakesPart(CStatusSystem& system) {
    return system.IsValidAndActive() != 0 && system.GetChildNodeCount() > 0;
}

void PrepareSystem(CStatusSystem& system) {
    double fastest = kFloorSampleRate;
    for (WORD i = 0; i < system.GetChildNodeCount(); ++i) {
        IStatusModule* module = system.ModuleAt(i);
        if (module != nullptr && module->IsActive()) {
            fastest = FasterRate(fastest, module->GetMaxSampleRate());
        }
    }
    system.periodMs.store(BasePeriodMs(fastest));

    for (WORD i = 0; i < system.GetChildNodeCount(); ++i) {
        IStatusModule* module = system.ModuleAt(i);
        if (module != nullptr && module->IsActive()) {
            module->Prepare(system.periodMs.load());
        }
    }

    // A system with period 0 never runs and is never stopped, so it takes no
    // share of the subscription that it could not give back.
    if (HasProcessModules(system) && system.periodMs.load() != 0 && !system.holdsProcessWatch) {
        if (SUCCEEDED(system.context->StartProcessWatch())) {
            system.holdsProcessWatch = true;
            // A process that started between a module's scan and the start
            // of the subscription has no event: one shared scan at the first
            // Refresh finds it.
            system.context->RequestFullScans();
        } else {
            CRixConfiguration::TraceWarning(WSTR("Status"), WSTR("New processes will not be recognized"));
        }
    }

    CThreadTool::ResetEvent(system.stopEvent);
}

// A system whose thread cannot start (no memory for its stack, no thread
// left) delivers nothing for the whole run: an error, so the host can fail it.
void TraceThreadNotStarted(WORD index) noexcept {
    TraceErrorSafely(
        [&] {
            platform::WideString text = WSTR("System ");
            platform::AppendDecimal(text, index + 1U);
            return text + WSTR(": the acquisition thread could not be started; its channels deliver nothing");
        },
        WSTR("A system's acquisition thread could not be started; its channels deliver nothing"));
}

}  // namespace

CStatusSystem* SystemAt(CNode& root, WORD index) {
    // Only the configuration root's factory creates its children, and it makes systems only.
    return static_cast<CStatusSystem*>(root.GetChildNode(index));
}

void PrepareSystems(CNode& root) {
    // Every process module of every system is prepared from one process-table
    // scan (and one snapshot), not one each.
    const SharedProcessScan::Preparation preparation(CStatusContext::GetInstance()->processScan);
    for (WORD i = 0; i < root.GetChildNodeCount(); ++i) {
        CStatusSystem* system = SystemAt(root, i);
        if (system != nullptr && TakesPart(*system)) {
            PrepareSystem(*system);
        }
    }
}

void StartSystems(CNode& root) {
    for (WORD i = 0; i < root.GetChildNodeCount(); ++i) {
        CStatusSystem* system = SystemAt(root, i);
        if (system == nullptr || system->IsValidAndActive() == 0 || system->periodMs.load() == 0) {
            continue;
        }
        // A second thread on a running system would tick the same modules
        // concurrently and outlive its handle.
        if (system->threadHandle != nullptr) {
            continue;
        }
        system->threadHandle = CThreadTool::StartThread(AcquisitionThread, system, 0);
        if (system->threadHandle == nullptr) {
            TraceThreadNotStarted(i);
        }
    }
}

void StopSystems(CNode& root) {
    CStatusContext* context = nullptr;
    // Signal every thread first, then wait for each: the threads wind down
    // side by side and the stop takes as long as the slowest, not the sum.
    for (WORD i = 0; i < root.GetChildNodeCount(); ++i) {
        CStatusSystem* system = SystemAt(root, i);
        if (system == nullptr) {
            continue;
        }
        context = system->context;
        // Whoever took a share of the subscription gives it back, so none is
        // left after the stop.
        if (system->holdsProcessWatch) {
            system->context->StopProcessWatch();
            system->holdsProcessWatch = false;
        }
        if (system->IsValidAndActive() == 0 || system->periodMs.load() == 0) {
            continue;
        }
        system->context->ClearWatchList();
        CThreadTool::SetEvent(system->stopEvent);
    }
    for (WORD i = 0; i < root.GetChildNodeCount(); ++i) {
        CStatusSystem* system = SystemAt(root, i);
        if (system != nullptr && system->threadHandle != nullptr) {
            // Signalled above already; once more here so that no wait can
            // outlast a thread that the first pass did not reach.
            CThreadTool::SetEvent(system->stopEvent);
            CThreadTool::WaitForThread(system->threadHandle, 0xFFFFFFFFu);
            CThreadTool::CloseThreadHandle(system->threadHandle);
            system->threadHandle = nullptr;
        }
    }
    // Systems that were passed by (period 0) may have listed watch entries
    // while they were prepared; no entry outlives the run.
    if (context != nullptr) {
        context->ClearWatchList();
    }
}

void StopSystemsStillRunning(CNode& root) {
    for (WORD i = 0; i < root.GetChildNodeCount(); ++i) {
        CStatusSystem* system = SystemAt(root, i);
        if (system != nullptr && system->threadHandle != nullptr) {
            StopSystems(root);
            return;
        }
    }
}
