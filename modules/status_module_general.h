// The module of the system-wide channels: CPU load, used memory, free disk space.
#pragma once

#include <context/cpu_time_snapshot.h>
#include <context/status_context.h>
#include <modules/status_module.h>

class CStatusModuleGeneral : public IStatusModule {
public:
    // `cpuTimes` is the owning system's snapshot, read by the CPU-load channel.
    explicit CStatusModuleGeneral(const CpuTimeSnapshot* cpuTimes);
    ~CStatusModuleGeneral() override;

    CNode* CreateChildNode(WORD reserved, WORD typeCode) override;
    HRESULT ReadParameterList(RixXmlNode* element) override;
    HRESULT Prepare(DWORD periodMs) override;
    HRESULT Acquire(LONGLONG timeStamp) override;
    HRESULT Refresh(BOOL flag) override;

    DWORD decimation = 1;
    DWORD countdown = 0;
    CStatusContext* context;
    const CpuTimeSnapshot* cpuTimes;
};
