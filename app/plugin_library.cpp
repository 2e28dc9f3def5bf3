#include "plugin_library.h"

#include <dlfcn.h>

namespace status_host {
namespace {

template <typename Function>
bool Resolve(void* handle, const char* name, Function& function, std::string& missing) {
    void* symbol = ::dlsym(handle, name);
    if (symbol == nullptr) {
        if (!missing.empty()) {
            missing += ", ";
        }
        missing += name;
        return false;
    }
    function = reinterpret_cast<Function>(symbol);
    return true;
}

}  // namespace

std::unique_ptr<PluginLibrary> PluginLibrary::Load(const std::string& path, std::string& error) {
    ::dlerror();
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        error = "cannot load plug-in " + path + ": " + (reason ? reason : "unknown reason");
        return nullptr;
    }
    std::unique_ptr<PluginLibrary> library(new PluginLibrary(handle, path));
    PluginEntryPoints& entry = library->entry_;
    std::string missing;
    Resolve(handle, "InitDriver", entry.InitDriver, missing);
    Resolve(handle, "ExitDriver", entry.ExitDriver, missing);
    Resolve(handle, "SetCallbacks", entry.SetCallbacks, missing);
    Resolve(handle, "InitHardware", entry.InitHardware, missing);
    Resolve(handle, "PrepareAcquisition", entry.PrepareAcquisition, missing);
    Resolve(handle, "StartAcquisition", entry.StartAcquisition, missing);
    Resolve(handle, "StopAcquisition", entry.StopAcquisition, missing);
    Resolve(handle, "FinishAcquisition", entry.FinishAcquisition, missing);
    if (!missing.empty()) {
        error = "plug-in " + path + " lacks the entry point(s) " + missing;
        return nullptr;
    }
    return library;
}

PluginLibrary::~PluginLibrary() {
    if (handle_ != nullptr) {
        ::dlclose(handle_);
    }
}

LONG DriverSession::Close() {
    if (entry_ == nullptr) {
        return 0;
    }
    const LONG result = entry_->ExitDriver(0);
    entry_ = nullptr;
    return result;
}

LONG AcquisitionRun::Begin() {
    running_ = true;
    LONG result = entry_->PrepareAcquisition(0);
    if (result < 0) {
        return result;
    }
    result = entry_->StartAcquisition(0);
    return result < 0 ? result : 0;
}

void AcquisitionRun::End() {
    if (!running_) {
        return;
    }
    running_ = false;
    entry_->StopAcquisition(0);
    entry_->FinishAcquisition(0);
}

}  // namespace status_host
