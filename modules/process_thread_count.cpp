// The module's side of the process thread-count channel.
#include <modules/status_module_process.h>

#include <platform/process_threads.h>

DWORD CStatusModuleProcess::GetProcessThreadCount() {
    DWORD sum = 0;
    for (HANDLE process : processHandles) {
        DWORD threads = 0;
        // A process table that cannot be read ends the count with what was
        // counted so far.
        if (!PlatformGetProcessThreadCount(process, &threads)) {
            break;
        }
        sum += threads;
    }
    return sum;
}
