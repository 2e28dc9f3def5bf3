// The COM object that receives WMI's process creation and deletion events and
// hands each process's name to the context's watch list.
#pragma once

#include <platform/windows_api.h>

class CStatusContext;

class StatusProcessEvent final : public IWbemObjectSink {
public:
    // Reports to the shared context.
    StatusProcessEvent();
    // Reports to `context` (a record of its own, in tests).
    explicit StatusProcessEvent(CStatusContext* context);

    StatusProcessEvent(const StatusProcessEvent&) = delete;
    StatusProcessEvent& operator=(const StatusProcessEvent&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE Indicate(LONG objectCount, IWbemClassObject** objects) override;
    HRESULT STDMETHODCALLTYPE SetStatus(LONG flags, HRESULT result, BSTR text,
                                        IWbemClassObject* object) override;

    LONG volatile refCount = 0;  // changed only by interlocked operations
    CStatusContext* context;

private:
    // Deleted by Release only, when the last reference goes.
    ~StatusProcessEvent() = default;

    void ReportProcessName(IWbemClassObject* event);
};
