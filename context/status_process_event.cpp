// COM identity and reference counting of the process event sink, and its
// handling of the event batches and status reports that WMI delivers.
#include <context/status_process_event.h>

#include <context/status_context.h>
#include <platform/com_ptr.h>
#include <platform/unique_variant.h>

#include <cstdio>
#include <cstring>

namespace {

// All 16 bytes, so no identifier can pass on a partial match.
bool SameGuid(REFIID first, const GUID& second) {
    return std::memcmp(&first, &second, sizeof(GUID)) == 0;
}

// Takes a counted IUnknown out of a property value: the object itself for
// VT_UNKNOWN, otherwise whatever a conversion to VT_UNKNOWN yields.
platform::com_ptr<IUnknown> ObjectFromVariant(VARIANT* value) {
    if (V_VT(value) == VT_UNKNOWN) {
        return platform::com_ptr<IUnknown>(V_UNKNOWN(value));
    }
    platform::unique_variant converted;
    if (SUCCEEDED(VariantChangeType(converted.get(), value, 0, VT_UNKNOWN)) &&
        V_VT(converted.get()) == VT_UNKNOWN) {
        return platform::com_ptr<IUnknown>(V_UNKNOWN(converted.get()));
    }
    return nullptr;
}

// The instance's "ProcessId" (a uint32, which WMI hands out as VT_I4); 0 when
// it is missing or of another type, which makes the modules scan in full.
DWORD ProcessIdOf(IWbemClassObject* process) {
    platform::unique_variant id;
    if (FAILED(process->Get(WSTR("ProcessId"), 0, id.get(), nullptr, nullptr))) {
        return 0;
    }
    switch (V_VT(id.get())) {
    case VT_I4: return static_cast<DWORD>(V_I4(id.get()));
    case VT_UI4: return V_UI4(id.get());
    default: return 0;
    }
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
    platform::unique_variant target;
    if (FAILED(event->Get(WSTR("TargetInstance"), 0, target.get(), nullptr, nullptr))) {
        return;
    }
    const platform::com_ptr<IUnknown> targetObject = ObjectFromVariant(target.get());
    if (!targetObject) {
        return;
    }
    platform::com_ptr<IWbemClassObject> process;
    if (FAILED(targetObject->QueryInterface(IID_IWbemClassObject, process.put_void()))) {
        process.detach();  // a failed query hands out no reference
        return;
    }
    if (!process) {
        return;
    }

    platform::unique_variant name;
    if (SUCCEEDED(process->Get(WSTR("Name"), 0, name.get(), nullptr, nullptr)) &&
        V_VT(name.get()) == VT_BSTR && V_BSTR(name.get()) != nullptr) {
        context->NotifyProcessEvent(V_BSTR(name.get()), ProcessIdOf(process.get()));
    }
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
