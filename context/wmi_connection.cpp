// The COM set-up and the WMI connection that the context makes once, when it
// is created. Every failure leaves a record without a connection that still
// works for everything but process events.
#include <context/status_context.h>

namespace {

// Undoes this thread's CoInitializeEx after a failed set-up.
void GiveUpConnection() {
    CoUninitialize();
}

}  // namespace

void CStatusContext::ConnectToWmi() {
    // A success code other than S_OK (already initialised in this mode) is fine;
    // a thread already in a single-threaded apartment gets RPC_E_CHANGED_MODE.
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        return;
    }

    // RPC_E_TOO_LATE: the process's security is already set (by the host, say).
    const HRESULT security = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                                  RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
    if (FAILED(security) && security != RPC_E_TOO_LATE) {
        GiveUpConnection();
        return;
    }

    IWbemLocator* locator = nullptr;
    if (FAILED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                reinterpret_cast<LPVOID*>(&locator))) ||
        locator == nullptr) {
        GiveUpConnection();
        return;
    }

    IWbemServices* services = nullptr;
    BSTR nameSpace = SysAllocString(WSTR("ROOT\\CIMV2"));
    const HRESULT connected =
        nameSpace == nullptr
            ? E_OUTOFMEMORY
            : locator->ConnectServer(nameSpace, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services);
    SysFreeString(nameSpace);
    if (FAILED(connected) || services == nullptr) {
        if (services != nullptr) {
            services->Release();
        }
        locator->Release();
        GiveUpConnection();
        return;
    }

    if (FAILED(CoSetProxyBlanket(services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                                 RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE))) {
        services->Release();
        locator->Release();
        GiveUpConnection();
        return;
    }

    // COM stays initialised on this thread for the rest of the library's life.
    wbemLocator = locator;
    wbemServices = services;
}
