// The acquisition plug-in, loaded by path (dlopen, LoadLibraryExW) and driven through its
// exported entry points, looked up by their plain names as the measurement
// application does.
#pragma once

#include <platform/windows_api.h>
#include <rix/data_callback.h>

#include <memory>
#include <string>

namespace status_host {

// The fourteen entry points, by their plain names; null when the library
// does not export one.
struct PluginEntryPoints {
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

class PluginLibrary {
public:
    // Opens the library and looks up all fourteen entry points. Null with
    // `error` set (naming the path and the system's reason) when it cannot be opened.
    static std::unique_ptr<PluginLibrary> Open(const std::string& path, std::string& error);
    // Open, refusing also a library that lacks one of the entry points that
    // status-host calls (`error` names them).
    static std::unique_ptr<PluginLibrary> Load(const std::string& path, std::string& error);
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    const PluginEntryPoints& Entry() const { return entry_; }
    const std::string& Path() const { return path_; }
    // The entry points of the fourteen that the library does not export, comma-separated.
    const std::string& Missing() const { return missing_; }
    // Any other exported symbol; null when there is none of that name.
    void* Symbol(const char* name) const;
    // Closes the library before destruction; false with `error` set when the system cannot unload it.
    bool Close(std::string& error);

private:
    PluginLibrary(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}

    void* handle_;
    std::string path_;
    PluginEntryPoints entry_;
    std::string missing_;
};

// Calls ExitDriver once, on Close or at destruction: the driver is closed on
// every way out of a run after InitDriver succeeded.
class DriverSession {
public:
    explicit DriverSession(const PluginEntryPoints& entry) : entry_(&entry) {}
    ~DriverSession() { Close(); }
    DriverSession(const DriverSession&) = delete;
    DriverSession& operator=(const DriverSession&) = delete;
    // ExitDriver's result, or 0 when it was already called.
    LONG Close();

private:
    const PluginEntryPoints* entry_;
};

// PrepareAcquisition/StartAcquisition on Begin, and StopAcquisition plus
// FinishAcquisition on End or destruction.
class AcquisitionRun {
public:
    explicit AcquisitionRun(const PluginEntryPoints& entry) : entry_(&entry) {}
    ~AcquisitionRun() { End(); }
    AcquisitionRun(const AcquisitionRun&) = delete;
    AcquisitionRun& operator=(const AcquisitionRun&) = delete;
    // The first negative result of PrepareAcquisition or StartAcquisition, else 0.
    LONG Begin();
    void End();

private:
    const PluginEntryPoints* entry_;
    bool running_ = false;
};

}  // namespace status_host
