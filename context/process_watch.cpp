// The WMI subscription to process creation and deletion events. WMI calls a
// stub that an unsecured apartment made for our sink; the stub forwards to it.
#include <context/status_context.h>

#include <context/status_process_event.h>

namespace {

constexpr const WCHAR* kCreationQuery =
    WSTR("SELECT * FROM __InstanceCreationEvent WITHIN 1 WHERE TargetInstance ISA 'Win32_Process'");
constexpr const WCHAR* kDeletionQuery =
    WSTR("SELECT * FROM __InstanceDeletionEvent WITHIN 1 WHERE TargetInstance ISA 'Win32_Process'");

// Registers one event query with `handler`; a BSTR that cannot be allocated
// counts as a refused query.
HRESULT RegisterQuery(IWbemServices* services, const WCHAR* query, IWbemObjectSink* handler) {
    BSTR language = SysAllocString(WSTR("WQL"));
    BSTR text = SysAllocString(query);
    HRESULT result = E_OUTOFMEMORY;
    if (language != nullptr && text != nullptr) {
        result =
            services->ExecNotificationQueryAsync(language, text, WBEM_FLAG_SEND_STATUS, nullptr, handler);
    }
    SysFreeString(text);
    SysFreeString(language);
    return result;
}

}  // namespace

HRESULT CStatusContext::StartProcessWatch() {
    if (wbemServices == nullptr || wbemLocator == nullptr) {
        ConnectToWmi();  // again, after ExitDriver released the connection
    }
    if (wbemServices == nullptr || wbemLocator == nullptr) {
        return E_FAIL;
    }
    // Several systems share one subscription: each start while it exists
    // counts one more user, and only the last stop cancels it.
    if (stubSink != nullptr) {
        ++watchUsers;
        return S_OK;
    }

    bool creationRegistered = false;
    bool subscribed = false;
    if (SUCCEEDED(CoCreateInstance(CLSID_UnsecuredApartment, nullptr, CLSCTX_LOCAL_SERVER,
                                   IID_IUnsecuredApartment,
                                   reinterpret_cast<LPVOID*>(&unsecuredApartment))) &&
        unsecuredApartment != nullptr) {
        eventSink = new StatusProcessEvent(this);
        eventSink->AddRef();  // the context's reference
        if (SUCCEEDED(unsecuredApartment->CreateObjectStub(eventSink, &stubObject)) &&
            stubObject != nullptr &&
            SUCCEEDED(stubObject->QueryInterface(IID_IWbemObjectSink, reinterpret_cast<void**>(&stubSink))) &&
            stubSink != nullptr) {
            creationRegistered = SUCCEEDED(RegisterQuery(wbemServices, kCreationQuery, stubSink));
            subscribed =
                creationRegistered && SUCCEEDED(RegisterQuery(wbemServices, kDeletionQuery, stubSink));
        }
    }
    if (subscribed) {
        watchUsers = 1;
        return S_OK;
    }

    if (creationRegistered) {
        wbemServices->CancelAsyncCall(stubSink);
    }
    if (unsecuredApartment != nullptr) {
        unsecuredApartment->Release();
        unsecuredApartment = nullptr;
    }
    ReleaseSubscription();
    return E_FAIL;
}

HRESULT CStatusContext::StopProcessWatch() {
    if (wbemServices == nullptr || stubSink == nullptr) {
        return E_FAIL;
    }
    if (watchUsers > 1) {
        --watchUsers;
        return S_OK;
    }
    const HRESULT result = wbemServices->CancelAsyncCall(stubSink);
    // Released also when the cancellation failed: the subscription is over for us.
    ReleaseSubscription();
    return result;
}
