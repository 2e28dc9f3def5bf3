/*
 * Has the module sum its listed processes' threads at every sample and delivers the count with the
 * caller's time stamp, keeping nothing between samples.
 */
#include <modules/status_process_thread_count.h>

#include <driver/data_delivery.h>
#include <modules/status_module_process.h>

HRESULT CStatusProcessThreadCount::Prepare() {
    return S_OK;
}

HRESULT CStatusProcessThreadCount::Acquire(LONGLONG timeStamp, IStatusModule* module) {
    // Only the process module creates this channel.
    const DWORD value = static_cast<CStatusModuleProcess*>(module)->GetProcessThreadCount();
    DeliverSample(GetId(), &timeStamp, &value);
    return S_OK;
}
