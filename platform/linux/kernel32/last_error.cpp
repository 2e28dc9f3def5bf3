// The calling thread's last-error code, as on Windows.
#include <platform/linux/types.h>

namespace {
thread_local DWORD tLastError = ERROR_SUCCESS;
}

extern "C" DWORD WINAPI GetLastError(void) {
    return tLastError;
}

extern "C" void WINAPI SetLastError(DWORD error) {
    tLastError = error;
}
