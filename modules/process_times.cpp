#include <modules/process_times.h>

namespace {

ULONGLONG FromFileTime(const FILETIME& time) {
    return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

ULONGLONG GrowthOf(ULONGLONG now, ULONGLONG baseline) {
    return now > baseline ? now - baseline : 0;
}

}  // namespace

ProcessTimes SumProcessTimes(const std::vector<HANDLE>& handles) {
    ProcessTimes sum;
    for (HANDLE process : handles) {
        FILETIME creation{};
        FILETIME exit{};
        FILETIME kernel{};
        FILETIME user{};
        if (GetProcessTimes(process, &creation, &exit, &kernel, &user)) {
            sum.kernel += FromFileTime(kernel);
            sum.user += FromFileTime(user);
        }
    }
    return sum;
}

ULONGLONG ProcessTimeGrowth(const ProcessTimes& now, const ProcessTimes& baseline) {
    return GrowthOf(now.kernel, baseline.kernel) + GrowthOf(now.user, baseline.user);
}

BYTE ProcessCpuLoadPercent(ULONGLONG processTime, ULONGLONG systemTime) {
    if (systemTime == 0) {
        return 0;
    }
    const float load =
        static_cast<float>(static_cast<double>(processTime) * 100.0 / static_cast<double>(systemTime));
    if (!(load < 100.0f)) {
        return 100;
    }
    return static_cast<BYTE>(load);
}
