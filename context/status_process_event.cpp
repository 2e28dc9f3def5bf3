// COM identity and reference counting of the process event sink, and its
// handling of the event batches and status reports that WMI delivers.
#include <context/status_process_event.h>

#include <context/status_context.h>

#include <cstdio>
#include <cstring>

namespace {

// All 16 bytes, so no identifier can pass on a partial match.
bool SameGuid(REFIID first, const GUID& second) {
    return std::memcmp(&first, &second, sizeof(GUID)) == 0;
}

// Takes a counted IUnknown out of a property value: the object itself for
// VT_UNKNOWN, otherwise whatever a conversion to VT_UNKNOWN yields.
IUnknown* ObjectFromVariant(VARIANT* value) {
    IUnknown* object = nullptr;
    if (V_VT(value) == VT_UNKNOWN) {
        object = V_UNKNOWN(value);
        if (object != nullptr) {
            object->AddRef();
        }
        return object;
    }
    VARIANT converted;
    VariantInit(&converted);
    if (SUCCEEDED(VariantChangeType(&converted, value, 0, VT_UNKNOWN)) && V_VT(&converted) == VT_UNKNOWN) {
        object = V_UNKNOWN(&converted);
        if (object != nullptr) {
            object->AddRef();
        }
    }
    VariantClear(&converted);
    return object;
}

}  // namespace

StatusProcessEvent::StatusProcessEvent() : context(CStatusContext::GetInstance()) {}

StatusProcessEvent::StatusProcessEvent(CStatusContext* context) : context(context) {}

HRESULT STDMETHODCALLTYPE StatusProcessEvent::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    if (SameGuid(riid, IID_IUnknown) || SameGuid(riid, IID_IWbemObjectSink)) {
        *object = static_cast<IWbemObjectSink*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE StatusProcessEvent::AddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&refCount));
}

ULONG STDMETHODCALLTYPE StatusProcessEvent::Release() {
    const LONG count = InterlockedDecrement(&refCount);
    if (count == 0) {
        delete this;
    }
    return static_cast<ULONG>(count);
}

HRESULT STDMETHODCALLTYPE StatusProcessEvent::Indicate(LONG objectCount, IWbemClassObject** objects) {
    // A count of 0 or below handles nothing; one bad event never stops the rest.
    for (LONG i = 0; i < objectCount; ++i) {
        if (objects != nullptr && objects[i] != nullptr) {
            ReportProcessName(objects[i]);
        }
    }
    return WBEM_S_NO_ERROR;
}

void StatusProcessEvent::ReportProcessName(IWbemClassObject* event) {
    VARIANT target;
    VariantInit(&target);
    if (FAILED(event->Get(WSTR("TargetInstance"), 0, &target, nullptr, nullptr))) {
        VariantClear(&target);
        return;
    }
    IUnknown* targetObject = ObjectFromVariant(&target);
    if (targetObject == nullptr) {
        VariantClear(&target);
        return;
    }
    IWbemClassObject* process = nullptr;
    if (FAILED(targetObject->QueryInterface(IID_IWbemClassObject, reinterpret_cast<void**>(&process))) ||
        process == nullptr) {
        targetObject->Release();
        VariantClear(&target);
        return;
    }

    VARIANT name;
    VariantInit(&name);
    if (SUCCEEDED(process->Get(WSTR("Name"), 0, &name, nullptr, nullptr)) && V_VT(&name) == VT_BSTR &&
        V_BSTR(&name) != nullptr) {
        context->NotifyProcessEvent(V_BSTR(&name));
    }
    VariantClear(&name);

    process->Release();
    targetObject->Release();
    VariantClear(&target);
}

HRESULT STDMETHODCALLTYPE StatusProcessEvent::SetStatus(LONG flags, HRESULT result, BSTR, IWbemClassObject*) {
    // One whole line per report, flushed at once, so that reports from
    // concurrent calls are neither lost nor torn.
    if (flags == WBEM_STATUS_COMPLETE) {
        std::printf("Call complete. hResult = 0x%X\n", static_cast<unsigned>(result));
        std::fflush(stdout);
    } else if (flags == WBEM_STATUS_PROGRESS) {
        std::printf("Call in progress.\n");
        std::fflush(stdout);
    }
    return WBEM_S_NO_ERROR;
}
