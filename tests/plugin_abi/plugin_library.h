// The built plug-in opened by path and its entry points looked up by their
// plain names, the way a host loads it.
#pragma once

#include <platform/windows_api.h>
#include <rix/data_callback.h>

#include <gtest/gtest.h>

#include <string>

#include <dlfcn.h>

namespace hosted {

inline const std::string kPluginPath = std::string(STATUS_BIN_DIR) + "/Status.Acquisition.so";

struct EntryPoints {
    HRESULT(WINAPI* InitDriver)(DWORD, LPCWSTR, DWORD) = nullptr;
    HRESULT(WINAPI* ExitDriver)(DWORD) = nullptr;
    HRESULT(WINAPI* SetCallbacks)(DataCallback, DWORD, DWORD, DWORD) = nullptr;
    HRESULT(WINAPI* DetectHardware)(LPCWSTR, DWORD) = nullptr;
    HRESULT(WINAPI* ResetHardware)(LPCWSTR, DWORD) = nullptr;
    HRESULT(WINAPI* SyncHardware)(LPCWSTR, DWORD) = nullptr;
    HRESULT(WINAPI* InitHardware)(LPCWSTR, DWORD) = nullptr;
    HRESULT(WINAPI* PrepareAcquisition)(DWORD) = nullptr;
    HRESULT(WINAPI* StartAcquisition)(DWORD) = nullptr;
    HRESULT(WINAPI* StopAcquisition)(DWORD) = nullptr;
    HRESULT(WINAPI* FinishAcquisition)(DWORD) = nullptr;
    HRESULT(WINAPI* GetPacketValue)(DWORD, DWORD, DWORD, DWORD) = nullptr;
    HRESULT(WINAPI* ExecuteCommand)(DWORD, DWORD, DWORD, DWORD) = nullptr;
    HRESULT(WINAPI* SetPacketValue)(DWORD, DWORD, DWORD, DWORD, DWORD) = nullptr;
};

// Opens the plug-in for the lifetime of the value and closes it afterwards.
class PluginLibrary {
public:
    PluginLibrary() {
        handle_ = dlopen(kPluginPath.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) {
            ADD_FAILURE() << "cannot open " << kPluginPath << ": " << dlerror();
            return;
        }
        Find(entry.InitDriver, "InitDriver");
        Find(entry.ExitDriver, "ExitDriver");
        Find(entry.SetCallbacks, "SetCallbacks");
        Find(entry.DetectHardware, "DetectHardware");
        Find(entry.ResetHardware, "ResetHardware");
        Find(entry.SyncHardware, "SyncHardware");
        Find(entry.InitHardware, "InitHardware");
        Find(entry.PrepareAcquisition, "PrepareAcquisition");
        Find(entry.StartAcquisition, "StartAcquisition");
        Find(entry.StopAcquisition, "StopAcquisition");
        Find(entry.FinishAcquisition, "FinishAcquisition");
        Find(entry.GetPacketValue, "GetPacketValue");
        Find(entry.ExecuteCommand, "ExecuteCommand");
        Find(entry.SetPacketValue, "SetPacketValue");
    }
    ~PluginLibrary() {
        if (handle_ != nullptr) {
            EXPECT_EQ(dlclose(handle_), 0) << dlerror();
        }
    }
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    bool Complete() const {
        return handle_ != nullptr && entry.InitDriver && entry.ExitDriver && entry.SetCallbacks &&
               entry.DetectHardware && entry.ResetHardware && entry.SyncHardware && entry.InitHardware &&
               entry.PrepareAcquisition && entry.StartAcquisition && entry.StopAcquisition &&
               entry.FinishAcquisition && entry.GetPacketValue && entry.ExecuteCommand &&
               entry.SetPacketValue;
    }
    void* Symbol(const char* name) const { return handle_ != nullptr ? dlsym(handle_, name) : nullptr; }

    EntryPoints entry;

private:
    template <typename Function>
    void Find(Function& function, const char* name) {
        function = reinterpret_cast<Function>(dlsym(handle_, name));
        if (function == nullptr) {
            ADD_FAILURE() << name << " is not exported by " << kPluginPath;
        }
    }

    void* handle_ = nullptr;
};

}  // namespace hosted
