// The machine's CPU-time snapshot, renewed on every tick.
#include <context/cpu_time_snapshot.h>
#include <context/status_context.h>

void CStatusContext::UpdateCpuTimes(CpuTimeSnapshot& snapshot) {
    snapshot.prevIdleTime = snapshot.idleTime;
    snapshot.prevTotalTime = snapshot.totalTime;
    ++snapshot.updates;

    FILETIME idle{};
    FILETIME kernel{};
    FILETIME user{};
    // When the times cannot be read the latest values stay as they were, so
    // the interval reads as empty (no load) rather than as garbage.
    if (!GetSystemTimes(&idle, &kernel, &user)) {
        snapshot.readError = GetLastError();
        return;
    }
    snapshot.readError = 0;
    snapshot.idleTime = CountFromFileTime(idle);
    // The kernel time includes the idle time, so this is all processor time.
    snapshot.totalTime = CountFromFileTime(kernel) + CountFromFileTime(user);
}
