// A system: the unit of acquisition, with its own base period, stop event,
// acquisition thread and CPU-time snapshot. Its children are modules: the
// general module first, process modules after it.
#pragma once

#include <context/cpu_time_snapshot.h>
#include <context/status_context.h>
#include <platform/process_threads.h>
#include <rix/rix_api.h>

#include <atomic>

class IStatusModule;

class CStatusSystem : public CRixSystem {
public:
    CStatusSystem();
    ~CStatusSystem() override;

    // 256 makes a general module, 512 a process module; others make nothing.
    CNode* CreateChildNode(WORD reserved, WORD typeCode) override;
    // A system has no parameters of its own.
    HRESULT ReadParameterList(RixXmlNode* element) override;

    // The module at `index`, or null past the end.
    IStatusModule* ModuleAt(WORD index);

    // Base period in ms; 0 means not started. Written by the host thread in
    // PrepareAcquisition and lowered once by the acquisition thread of a long
    // period, while StopAcquisition may read it: hence atomic.
    std::atomic<DWORD> periodMs{0};
    HANDLE stopEvent;
    CStatusContext* context;
    HANDLE threadHandle = nullptr;
    // Written and read only by this system's acquisition thread.
    CpuTimeSnapshot cpuTimes;
    // The thread counts that the process modules share on a tick; begun anew
    // with each tick, used only by this system's acquisition thread.
    platform::TickThreadCounts threadCounts;
    // This system holds one share of the process-event subscription.
    bool holdsProcessWatch = false;
};
