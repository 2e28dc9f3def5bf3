// The library's entry function and the fourteen entry points through which
// the host drives the plug-in, applied to the library's configuration root.
#include <driver/entry_points.h>

#include <context/status_context.h>
#include <driver/acquisition.h>
#include <driver/status_configuration.h>
#include <modules/data_delivery.h>
#include <platform/module_pin.h>
#include <rix/rix_api.h>

namespace {

HINSTANCE moduleHandle = nullptr;  // written only while the loader holds its lock

constexpr const WCHAR* kConfigurationType = WSTR("32514E44-0001-14F7-5354-415455532020");

HRESULT LoadAndSave(LPCWSTR configurationPath) {
    CStatusConfiguration& root = ConfigurationRoot();
    // A new load replaces the tree: no thread may still be ticking on it.
    StopSystemsStillRunning(root);
    const HRESULT loaded = root.Load(configurationPath, kConfigurationType);
    if (FAILED(loaded)) {
        return loaded;  // nothing is written over a file that did not load
    }
    return root.Save(configurationPath);
}

}  // namespace

// The library's entry function: records the module handle and pins the
// library at load (platform/module_pin.h says why), and at an unload that
// ends the process (a non-null `reserved`) tells the shared context to free
// nothing. It makes no other call, since it runs under the loader lock.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        moduleHandle = instance;
        PlatformPinModule(instance);
    } else if (reason == DLL_PROCESS_DETACH && reserved != nullptr) {
        CStatusContext::NoteProcessTermination();
    }
    return TRUE;
}

HINSTANCE PluginModuleHandle() {
    return moduleHandle;
}

// Opening and closing the host library, and the data callback.

HRESULT WINAPI InitDriver(DWORD, LPCWSTR libraryPath, DWORD) {
    if (FAILED(CRixNode::InitLibrary(libraryPath))) {
        return E_FAIL;  // the library's own code is not passed on
    }
    CRixConfiguration::TraceInformation(WSTR("Status"), WSTR("Version: 01.00.00.50700"));
    return S_OK;
}

HRESULT WINAPI ExitDriver(DWORD) {
    // A host that exits without stopping the run must not leave threads
    // ticking on the nodes that Clear destroys.
    StopSystemsStillRunning(ConfigurationRoot());
    ConfigurationRoot().Clear();
    // The WMI objects are released here, on the host's thread, and never at
    // unload under the loader lock (on Windows they are proxies to another process).
    CStatusContext::ReleaseSharedWmi();
    return CRixNode::ExitLibrary();
}

HRESULT WINAPI SetCallbacks(DataCallback callback, DWORD, DWORD, DWORD) {
    SetDataCallback(callback);
    return S_OK;
}

// There is no hardware to detect, reset or synchronise: all four entry points
// load the configuration and write it back in the host library's form.

HRESULT WINAPI DetectHardware(LPCWSTR configurationPath, DWORD) {
    return LoadAndSave(configurationPath);
}

HRESULT WINAPI ResetHardware(LPCWSTR configurationPath, DWORD) {
    return LoadAndSave(configurationPath);
}

HRESULT WINAPI SyncHardware(LPCWSTR configurationPath, DWORD) {
    return LoadAndSave(configurationPath);
}

HRESULT WINAPI InitHardware(LPCWSTR configurationPath, DWORD) {
    return LoadAndSave(configurationPath);
}

// The acquisition run.

HRESULT WINAPI PrepareAcquisition(DWORD) {
    PrepareSystems(ConfigurationRoot());
    return S_OK;
}

HRESULT WINAPI StartAcquisition(DWORD) {
    StartSystems(ConfigurationRoot());
    return S_OK;
}

HRESULT WINAPI StopAcquisition(DWORD) {
    StopSystems(ConfigurationRoot());
    return S_OK;
}

HRESULT WINAPI FinishAcquisition(DWORD) {
    return S_OK;
}

// There are no packets or commands: the driver refuses each request.

HRESULT WINAPI GetPacketValue(DWORD, DWORD, DWORD, DWORD) {
    return E_FAIL;
}

HRESULT WINAPI ExecuteCommand(DWORD, DWORD, DWORD, DWORD) {
    return E_FAIL;
}

HRESULT WINAPI SetPacketValue(DWORD, DWORD, DWORD, DWORD, DWORD) {
    return E_FAIL;
}
