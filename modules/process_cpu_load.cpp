// The module's side of the process CPU-load channel.
#include <modules/status_module_process.h>

#include <modules/process_times.h>

namespace {

// The sign of a module that found no process to measure.
constexpr BYTE kNoProcessLoad = 255;

}  // namespace

BYTE CStatusModuleProcess::GetProcessCpuLoad() {
    kernelTimeSum = 0;
    userTimeSum = 0;
    if (processHandles.empty()) {
        return kNoProcessLoad;
    }
    const ProcessTimes now = SumProcessTimes(processHandles);
    kernelTimeSum = now.kernel;
    userTimeSum = now.user;

    // All processors' time between the system's last two snapshots; the idle
    // time is part of it.
    const ULONGLONG systemTime = cpuTimes->totalTime - cpuTimes->prevTotalTime;
    const BYTE load =
        ProcessCpuLoadPercent(ProcessTimeGrowth(now, {kernelTimeBaseline, userTimeBaseline}), systemTime);

    kernelTimeBaseline = kernelTimeSum;
    userTimeBaseline = userTimeSum;
    return load;
}
