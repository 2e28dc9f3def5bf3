#include <modules/cpu_load.h>

#include <driver/data_delivery.h>
#include <modules/status_module_general.h>

#include <limits>

BYTE CpuLoadPercent(const CpuTimeSnapshot& snapshot) {
    const ULONGLONG total = snapshot.totalTime - snapshot.prevTotalTime;
    const ULONGLONG idle = snapshot.idleTime - snapshot.prevIdleTime;
    if (total == 0 || idle >= total) {
        return 0;
    }
    const ULONGLONG busy = total - idle;
    // The product overflows only for an interval of centuries (a counter that
    // wrapped); the quotient is then taken in floating point instead.
    if (busy > std::numeric_limits<ULONGLONG>::max() / 100) {
        return static_cast<BYTE>(100.0 * static_cast<double>(busy) / static_cast<double>(total));
    }
    return static_cast<BYTE>(100 * busy / total);
}

HRESULT CCpuLoad::Prepare() {
    return S_OK;
}

HRESULT CCpuLoad::Acquire(LONGLONG timeStamp, IStatusModule* module) {
    // Only the general module creates this channel.
    const auto* owner = static_cast<CStatusModuleGeneral*>(module);
    const BYTE value = CpuLoadPercent(*owner->cpuTimes);
    DeliverSample(GetId(), &timeStamp, &value);
    return S_OK;
}
