// Opening and closing the host library, the data callback, and the requests
// that this driver refuses.
#include <driver/entry_points.h>

#include <driver/acquisition.h>
#include <driver/data_delivery.h>
#include <driver/status_configuration.h>
#include <rix/rix_api.h>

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
    return CRixNode::ExitLibrary();
}

HRESULT WINAPI SetCallbacks(DataCallback callback, DWORD, DWORD, DWORD) {
    SetDataCallback(callback);
    return S_OK;
}

HRESULT WINAPI FinishAcquisition(DWORD) {
    return S_OK;
}

HRESULT WINAPI GetPacketValue(DWORD, DWORD, DWORD, DWORD) {
    return E_FAIL;
}

HRESULT WINAPI ExecuteCommand(DWORD, DWORD, DWORD, DWORD) {
    return E_FAIL;
}

HRESULT WINAPI SetPacketValue(DWORD, DWORD, DWORD, DWORD, DWORD) {
    return E_FAIL;
}
