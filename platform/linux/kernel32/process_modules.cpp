// The modules of another process: on Linux only its executable, whose path
// the handle took from the exe link when it was opened.
#include "kernel32/process_handle.h"
#include "kernel32/win32_error.h"

#include <platform/linux/kernel.h>

#include <algorithm>

namespace {

using platform::Fail;
using platform::ProcessHandle;

// The one module handle that EnumProcessModulesEx lists: the executable image.
HMODULE ImageModule() {
    return reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x10000));
}

}  // namespace

extern "C" BOOL WINAPI EnumProcessModulesEx(HANDLE process, HMODULE* modules, DWORD cb, LPDWORD needed,
                                            DWORD filterFlag) {
    if (needed == nullptr || (modules == nullptr && cb != 0)) {
        return Fail(ERROR_NOACCESS, FALSE);
    }
    if (filterFlag > LIST_MODULES_ALL) {
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    }
    if (!platform::handles::LookupAs<ProcessHandle>(process)) {
        return Fail(ERROR_INVALID_HANDLE, FALSE);
    }
    // As on Windows: the needed size is always reported, the list filled as
    // far as it fits.
    *needed = sizeof(HMODULE);
    if (cb >= sizeof(HMODULE)) {
        modules[0] = ImageModule();
    }
    return TRUE;
}

extern "C" DWORD WINAPI GetModuleBaseNameW(HANDLE process, HMODULE module, LPWSTR baseName, DWORD size) {
    if (baseName == nullptr || size == 0) {
        return Fail(ERROR_INVALID_PARAMETER, DWORD{0});
    }
    const auto object = platform::handles::LookupAs<ProcessHandle>(process);
    if (!object) {
        return Fail(ERROR_INVALID_HANDLE, DWORD{0});
    }
    if (module != nullptr && module != ImageModule()) {
        return Fail(ERROR_INVALID_HANDLE, DWORD{0});
    }
    const platform::WideString& name = object->ExeName();
    // Truncated to fit with its terminator; the copied length is returned.
    const size_t copied = std::min<size_t>(name.size(), size - 1);
    std::copy_n(name.data(), copied, baseName);
    baseName[copied] = u'\0';
    if (copied < name.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
    }
    return static_cast<DWORD>(copied);
}

// The path is the one read when the handle was opened, as on Windows, where
// the image of an open process does not change. A Linux path is the same in
// both of Windows' forms.
extern "C" BOOL WINAPI QueryFullProcessImageNameW(HANDLE process, DWORD flags, LPWSTR exeName, PDWORD size) {
    if (exeName == nullptr || size == nullptr || (flags & ~PROCESS_NAME_NATIVE) != 0) {
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    }
    const auto object = platform::handles::LookupAs<ProcessHandle>(process);
    if (!object) {
        return Fail(ERROR_INVALID_HANDLE, FALSE);
    }
    const platform::WideString& path = object->ExePath();
    // Unlike GetModuleBaseNameW, a buffer too small takes nothing.
    if (path.size() >= *size) {
        return Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
    }
    std::copy_n(path.data(), path.size(), exeName);
    exeName[path.size()] = u'\0';
    *size = static_cast<DWORD>(path.size());
    return TRUE;
}
