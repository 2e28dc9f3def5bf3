#include <platform/module_pin.h>

extern "C" BOOL WINAPI PlatformPinModule(HMODULE module) {
    HMODULE pinned = nullptr;
    // Any address inside the image names it; its base is one.
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                              reinterpret_cast<LPCWSTR>(module), &pinned);
}
