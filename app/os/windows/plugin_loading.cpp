#include "os/tool_os.h"

#include <platform/system_error_text.h>
#include <platform/text.h>
#include <platform/windows_api.h>

namespace status_host::os {

// By its full path, with the plug-in's own folder searched for the DLLs it
// imports (LOAD_WITH_ALTERED_SEARCH_PATH), as a host loads a plug-in from a
// folder that is not its own.
void* LoadPluginLibrary(const std::string& path, std::string& error) {
    const platform::WideString wide = platform::WideFromUtf8(path);
    WCHAR full[MAX_PATH];
    const DWORD length = GetFullPathNameW(wide.c_str(), MAX_PATH, full, nullptr);
    const WCHAR* name = (length > 0 && length < MAX_PATH) ? full : wide.c_str();
    HMODULE library = LoadLibraryExW(name, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library == nullptr) {
        error = platform::SystemErrorText(("cannot load plug-in " + path).c_str(), GetLastError());
    }
    return reinterpret_cast<void*>(library);
}

void* FindPluginExport(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

bool FreePluginLibrary(void* library, std::string& reason) {
    if (!FreeLibrary(static_cast<HMODULE>(library))) {
        reason = platform::SystemErrorText("FreeLibrary", GetLastError());
        return false;
    }
    return true;
}

}  // namespace status_host::os
