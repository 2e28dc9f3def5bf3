// Keeps a loaded library in the process for good.
//
// On Windows each image carries its own copy of the C++ and threading
// runtimes, and they do not give back at unload what they took for the
// threads that called into the library: every load and unload would leave
// handles behind. An acquisition thread also needs the loader lock to end,
// which an unload holds while the library's destructors would wait for it. A
// pinned library is never unloaded: FreeLibrary returns at once, a later
// LoadLibrary gets the same library, and it is set back by ExitDriver.
// On Linux nothing is pinned: dlclose unloads as before.
#pragma once

#include <platform/windows_api.h>

// Pins the library `module`; false when the system refuses.
extern "C" BOOL WINAPI PlatformPinModule(HMODULE module);
