// The thread procedure of a running system: one tick per base period.
#pragma once

#include <platform/windows_api.h>

// `argument` is the CStatusSystem. Returns 0 once the stop event is signalled.
DWORD WINAPI AcquisitionThread(LPVOID argument);
