/*
 * Keeps at most one library loaded, unloading it before the next open, on a missing export and on
 * destruction, so pointers into it must not be used after that.
 */
#include "metrics/module_library.h"

#include "os/tool_os.h"

namespace status_host {

ModuleLibrary::~ModuleLibrary() {
    Close();
}

void* ModuleLibrary::Open(const std::string& path, const char* entry, const char* what, std::string& error) {
    Close();
    library_ = os::LoadPluginLibrary(path, error);
    if (library_ == nullptr) {
        error = std::string("cannot load the ") + what + ": " + error;
        return nullptr;
    }
    void* function = os::FindPluginExport(library_, entry);
    if (function == nullptr) {
        Close();
        error = path + " is not the " + what + " of this status-host";
    }
    return function;
}

void ModuleLibrary::Close() {
    if (library_ != nullptr) {
        // A failed unload goes unreported, and the handle is cleared regardless, so a repeated
        // Close does nothing.
        std::string ignored;
        os::FreePluginLibrary(library_, ignored);
        library_ = nullptr;
    }
}

}  // namespace status_host
