// The acquisition entry points, applied to the library's configuration root.
#include <driver/entry_points.h>

#include <driver/acquisition.h>
#include <driver/status_configuration.h>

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
