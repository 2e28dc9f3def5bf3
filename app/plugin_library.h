// The acquisition plug-in, loaded by path with dlopen and driven through its
// exported entry points, looked up by their plain names as the measurement
// application does.
#pragma once

#include <platform/windows_api.h>
#include <rix/data_callback.h>

#include <memory>
#include <string>

namespace status_host {

struct PluginEntryPoints {
    LONG (*InitDriver)(DWORD, LPCWSTR, DWORD) = nullptr;
    LONG (*ExitDriver)(DWORD) = nullptr;
    LONG (*SetCallbacks)(DataCallback, DWORD, DWORD, DWORD) = nullptr;
    LONG (*InitHardware)(LPCWSTR, DWORD) = nullptr;
    LONG (*PrepareAcquisition)(DWORD) = nullptr;
    LONG (*StartAcquisition)(DWORD) = nullptr;
    LONG (*StopAcquisition)(DWORD) = nullptr;
    LONG (*FinishAcquisition)(DWORD) = nullptr;
};

class PluginLibrary {
public:
    // Null with `error` set (naming the path and dlerror's reason, or the
    // missing entry point).
    static std::unique_ptr<PluginLibrary> Load(const std::string& path, std::string& error);
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    const PluginEntryPoints& Entry() const { return entry_; }
    const std::string& Path() const { return path_; }

private:
    PluginLibrary(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}

    void* handle_;
    std::string path_;
    PluginEntryPoints entry_;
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
