// dlclose waits for no lock that a thread needs, and the runtimes are shared
// libraries of their own: a library is left to unload.
#include <platform/module_pin.h>

extern "C" BOOL WINAPI PlatformPinModule(HMODULE) {
    return TRUE;
}
