// The host library's entry function: the library pins itself at load, so that
// a host that loads it with each plug-in and unloads it afterwards does not
// lose the handles that its runtime copies take at every load. It makes no
// other call, since it runs under the loader lock.
#include <platform/windows_api.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        HMODULE pinned = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           reinterpret_cast<LPCWSTR>(instance), &pinned);
    }
    return TRUE;
}
