// Diagnostics of the Linux provider for tests: how many handles (processes,
// tool-help snapshots) are open right now, so a test can assert that the code
// under test closed every handle it opened.
#pragma once

#include <platform/windows_api.h>

extern "C" DWORD PlatformLiveHandleCount(void);

// TRUE when process handles take the final CPU times of an ended process from
// the kernel's taskstats exit records (registering for them needs
// CAP_NET_ADMIN); FALSE when they keep the last times they read.
extern "C" BOOL PlatformTaskExitRecordsActive(void);
