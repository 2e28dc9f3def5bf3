// The library's entry function: records the module handle at load and does
// nothing else, for any notification.
#include <driver/module_handle.h>

namespace {

HINSTANCE moduleHandle = nullptr;  // written only while the loader holds its lock

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        moduleHandle = instance;
    }
    return TRUE;
}

HINSTANCE PluginModuleHandle() {
    return moduleHandle;
}
