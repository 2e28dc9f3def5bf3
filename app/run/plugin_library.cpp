#include "run/plugin_library.h"

#include "os/tool_os.h"

#include <utility>

namespace status_host {
namespace {

template <typename Function>
void Resolve(void* handle, const char* name, Function& function, std::string& missing) {
    void* symbol = os::FindPluginExport(handle, name);
    if (symbol == nullptr) {
        if (!missing.empty()) {
            missing += ", ";
        }
        missing += name;
        return;
    }
    function = reinterpret_cast<Function>(symbol);
}

}  // namespace

std::unique_ptr<PluginLibrary> PluginLibrary::Open(const std::string& path, std::string& error) {
    void* handle = os::LoadPluginLibrary(path, error);
    if (handle == nullptr) {
        return nullptr;
    }
    std::unique_ptr<PluginLibrary> library(new PluginLibrary(handle, path));
    PluginEntryPoints& entry = library->entry_;
    std::string& missing = library->missing_;
    Resolve(handle, "InitDriver", entry.InitDriver, missing);
    Resolve(handle, "ExitDriver", entry.ExitDriver, missing);
    Resolve(handle, "SetCallbacks", entry.SetCallbacks, missing);
    Resolve(handle, "DetectHardware", entry.DetectHardware, missing);
    Resolve(handle, "ResetHardware", entry.ResetHardware, missing);
    Resolve(handle, "SyncHardware", entry.SyncHardware, missing);
    Resolve(handle, "InitHardware", entry.InitHardware, missing);
    Resolve(handle, "PrepareAcquisition", entry.PrepareAcquisition, missing);
    Resolve(handle, "StartAcquisition", entry.StartAcquisition, missing);
    Resolve(handle, "StopAcquisition", entry.StopAcquisition, missing);
    Resolve(handle, "FinishAcquisition", entry.FinishAcquisition, missing);
    Resolve(handle, "GetPacketValue", entry.GetPacketValue, missing);
    Resolve(handle, "ExecuteCommand", entry.ExecuteCommand, missing);
    Resolve(handle, "SetPacketValue", entry.SetPacketValue, missing);
    return library;
}

std::unique_ptr<PluginLibrary> PluginLibrary::Load(const std::string& path, std::string& error) {
    std::unique_ptr<PluginLibrary> library = Open(path, error);
    if (!library) {
        return nullptr;
    }
    const PluginEntryPoints& entry = library->entry_;
    const std::pair<const char*, bool> used[] = {
        {"InitDriver", entry.InitDriver != nullptr},
        {"ExitDriver", entry.ExitDriver != nullptr},
        {"SetCallbacks", entry.SetCallbacks != nullptr},
        {"InitHardware", entry.InitHardware != nullptr},
        {"PrepareAcquisition", entry.PrepareAcquisition != nullptr},
        {"StartAcquisition", entry.StartAcquisition != nullptr},
        {"StopAcquisition", entry.StopAcquisition != nullptr},
        {"FinishAcquisition", entry.FinishAcquisition != nullptr},
    };
    std::string missing;
    for (const auto& [name, found] : used) {
        if (!found) {
            missing += (missing.empty() ? "" : ", ") + std::string(name);
        }
    }
    if (!missing.empty()) {
        error = "plug-in " + path + " lacks the entry point(s) " + missing;
        return nullptr;
    }
    return library;
}

PluginLibrary::~PluginLibrary() {
    if (handle_ != nullptr) {
        std::string ignored;
        os::FreePluginLibrary(handle_, ignored);
    }
}

void* PluginLibrary::Symbol(const char* name) const {
    return handle_ != nullptr ? os::FindPluginExport(handle_, name) : nullptr;
}

bool PluginLibrary::Close(std::string& error) {
    if (handle_ == nullptr) {
        return true;
    }
    void* const handle = std::exchange(handle_, nullptr);
    entry_ = PluginEntryPoints{};
    std::string reason;
    if (!os::FreePluginLibrary(handle, reason)) {
        error = "cannot close plug-in " + path_ + ": " + reason;
        return false;
    }
    return true;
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
