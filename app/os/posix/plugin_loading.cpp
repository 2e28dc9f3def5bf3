#include "os/tool_os.h"

#include <dlfcn.h>

namespace status_host::os {

void* LoadPluginLibrary(const std::string& path, std::string& error) {
    ::dlerror();
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = ::dlerror();
        error = "cannot load plug-in " + path + ": " + (reason ? reason : "unknown reason");
    }
    return library;
}

void* FindPluginExport(void* library, const char* name) {
    return ::dlsym(library, name);
}

bool FreePluginLibrary(void* library, std::string& reason) {
    if (::dlclose(library) != 0) {
        const char* error = ::dlerror();
        reason = error ? error : "unknown reason";
        return false;
    }
    return true;
}

}  // namespace status_host::os
