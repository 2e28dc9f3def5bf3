// Process-wide COM security (set once) and proxy blankets.
#include "com/com_apartment.h"

#include <platform/com_ptr.h>
#include <platform/windows_api.h>

#include <atomic>

namespace {

std::atomic<bool> securityInitialised{false};

}  // namespace

extern "C" {

HRESULT CoInitializeSecurity(PSECURITY_DESCRIPTOR, LONG authServiceCount,
                             SOLE_AUTHENTICATION_SERVICE* authServices, void*, DWORD authnLevel,
                             DWORD impLevel, void*, DWORD, void*) {
    if (!platform::com::ComUsableOnThisThread()) {
        return CO_E_NOTINITIALIZED;
    }
    if (authServiceCount < -1 || (authServiceCount > 0 && authServices == nullptr) || authnLevel > 6 ||
        impLevel > RPC_C_IMP_LEVEL_DELEGATE) {
        return E_INVALIDARG;
    }
    bool expected = false;
    return securityInitialised.compare_exchange_strong(expected, true) ? S_OK : RPC_E_TOO_LATE;
}

HRESULT CoSetProxyBlanket(IUnknown* proxy, DWORD authnService, DWORD authzService,
                          OLECHAR* serverPrincipalName, DWORD authnLevel, DWORD impLevel,
                          RPC_AUTH_IDENTITY_HANDLE authInfo, DWORD capabilities) {
    if (proxy == nullptr) {
        return E_INVALIDARG;
    }
    platform::com_ptr<IClientSecurity> security;
    const HRESULT hr = proxy->QueryInterface(IID_IClientSecurity, security.put_void());
    if (FAILED(hr)) {
        return hr;
    }
    if (!security) {
        return E_NOINTERFACE;
    }
    return security->SetBlanket(proxy, authnService, authzService, serverPrincipalName, authnLevel, impLevel,
                                authInfo, capabilities);
}

}  // extern "C"
