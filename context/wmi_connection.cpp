// The COM set-up and the WMI connection that the context makes once, when it
// is created. Every failure leaves a record without a connection that still
// works for everything but process events.
#include <context/status_context.h>

#include <platform/com_ptr.h>
#include <platform/unique_bstr.h>

namespace {

// This thread's CoInitializeEx, undone when the set-up fails. It is declared
// before the COM references of the set-up, so they are released first.
class ComInitialization {
public:
    ComInitialization() = default;
    ComInitialization(const ComInitialization&) = delete;
    ComInitialization& operator=(const ComInitialization&) = delete;
    ~ComInitialization() {
        if (!kept_) {
            CoUninitialize();
        }
    }

    // COM stays initialised on this thread for the rest of the library's life.
    void Keep() { kept_ = true; }

private:
    bool kept_ = false;
};

HRESULT ConnectToCimv2(IWbemLocator& locator, platform::com_ptr<IWbemServices>& services) {
    const platform::unique_bstr nameSpace(SysAllocString(WSTR("ROOT\\CIMV2")));
    if (!nameSpace) {
        return E_OUTOFMEMORY;
    }
    return locator.ConnectServer(nameSpace.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                 services.put());
}

}  // namespace

void CStatusContext::ConnectToWmi() {
    // A success code other than S_OK (already initialised in this mode) is fine;
    // a thread already in a single-threaded apartment gets RPC_E_CHANGED_MODE.
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        return;
    }
    ComInitialization initialization;

    // RPC_E_TOO_LATE: the process's security is already set (by the host, say).
    const HRESULT security = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                                  RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
    if (FAILED(security) && security != RPC_E_TOO_LATE) {
        return;
    }

    platform::com_ptr<IWbemLocator> locator;
    if (FAILED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                locator.put_void())) ||
        !locator) {
        return;
    }

    platform::com_ptr<IWbemServices> services;
    if (FAILED(ConnectToCimv2(*locator.get(), services)) || !services) {
        return;
    }

    if (FAILED(CoSetProxyBlanket(services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                                 RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE))) {
        return;
    }

    initialization.Keep();
    wbemLocator = locator.detach();
    wbemServices = services.detach();
}
