// The fourteen entry points through which the host drives the plug-in,
// exported under their plain names, and the module handle that the library's
// entry function recorded. Arguments named `unused` are accepted and ignored.
#pragma once

#include <platform/windows_api.h>
#include <rix/data_callback.h>

STATUS_EXPORT HRESULT WINAPI InitDriver(DWORD unused, LPCWSTR libraryPath, DWORD unused2);
STATUS_EXPORT HRESULT WINAPI ExitDriver(DWORD unused);
STATUS_EXPORT HRESULT WINAPI SetCallbacks(DataCallback callback, DWORD unused, DWORD unused2, DWORD unused3);

// Load the configuration file and write it back in the host library's form.
STATUS_EXPORT HRESULT WINAPI DetectHardware(LPCWSTR configurationPath, DWORD unused);
STATUS_EXPORT HRESULT WINAPI ResetHardware(LPCWSTR configurationPath, DWORD unused);
STATUS_EXPORT HRESULT WINAPI SyncHardware(LPCWSTR configurationPath, DWORD unused);
STATUS_EXPORT HRESULT WINAPI InitHardware(LPCWSTR configurationPath, DWORD unused);

// One acquisition run: prepare, start, stop, finish. Each returns 0.
STATUS_EXPORT HRESULT WINAPI PrepareAcquisition(DWORD unused);
STATUS_EXPORT HRESULT WINAPI StartAcquisition(DWORD unused);
STATUS_EXPORT HRESULT WINAPI StopAcquisition(DWORD unused);
STATUS_EXPORT HRESULT WINAPI FinishAcquisition(DWORD unused);

// There are no packets or commands: each request fails with E_FAIL.
STATUS_EXPORT HRESULT WINAPI GetPacketValue(DWORD unused, DWORD unused2, DWORD unused3, DWORD unused4);
STATUS_EXPORT HRESULT WINAPI ExecuteCommand(DWORD unused, DWORD unused2, DWORD unused3, DWORD unused4);
STATUS_EXPORT HRESULT WINAPI SetPacketValue(DWORD unused, DWORD unused2, DWORD unused3, DWORD unused4,
                                            DWORD unused5);

// The plug-in's own module handle, as the loader gave it to DllMain.
HINSTANCE PluginModuleHandle();
