// There is no hardware to detect, reset or synchronise: all four entry points
// load the configuration and write it back in the host library's form.
#include <driver/entry_points.h>

#include <driver/acquisition.h>
#include <driver/status_configuration.h>

namespace {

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
