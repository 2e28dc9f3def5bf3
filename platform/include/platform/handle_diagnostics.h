// Diagnostics of the Linux provider for tests: how many handles (processes,
// tool-help snapshots) are open right now, so a test can assert that the code
// under test closed every handle it opened.
#pragma once

#include <platform/windows_api.h>

extern "C" DWORD PlatformLiveHandleCount(void);
