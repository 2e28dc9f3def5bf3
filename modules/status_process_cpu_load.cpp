/*
 * Has the module measure its listed processes' CPU load since the baseline and delivers that byte
 * with the caller's time stamp; the channel keeps no state.
 */
#include <modules/status_process_cpu_load.h>

#include <driver/data_delivery.h>
#include <modules/status_module_process.h>

HRESULT CStatusProcessCpuLoad::Prepare() {
    return S_OK;
}

HRESULT CStatusProcessCpuLoad::Acquire(LONGLONG timeStamp, IStatusModule* module) {
    // Only the process module creates this channel.
    const BYTE value = static_cast<CStatusModuleProcess*>(module)->GetProcessCpuLoad();
    DeliverSample(GetId(), &timeStamp, &value);
    return S_OK;
}
