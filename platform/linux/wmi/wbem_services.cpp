// IWbemServices for ROOT\CIMV2: process creation and deletion event queries
// through the process event provider, and proxy blankets (IClientSecurity),
// which are recorded and otherwise have no effect in process. Everything else
// of the interface is not offered (WBEM_E_NOT_SUPPORTED).
#include "wmi/wbem_services.h"

#include "com/com_object.h"
#include "wmi/process_event_provider.h"
#include "wmi/wql_query.h"

#include <platform/wbem_unsupported.h>

#include <exception>
#include <new>
#include <string_view>

namespace platform::wmi {
namespace {

bool IsWql(BSTR language) {
    const std::u16string_view text(language, SysStringLen(language));
    if (text.size() != 3) {
        return false;
    }
    for (size_t i = 0; i < 3; ++i) {
        char16_t c = text[i];
        if (c >= u'a' && c <= u'z') {
            c = static_cast<char16_t>(c - u'a' + u'A');
        }
        if (c != u"WQL"[i]) {
            return false;
        }
    }
    return true;
}

class WbemServices final : public com::ComObject<WbemServicesUnsupported, IClientSecurity> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IWbemServices)) {
            return Hand(static_cast<IWbemServices*>(this), object);
        }
        if (IsEqualGUID(riid, IID_IClientSecurity)) {
            return Hand(static_cast<IClientSecurity*>(this), object);
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

    HRESULT STDMETHODCALLTYPE ExecNotificationQueryAsync(const BSTR queryLanguage, const BSTR query,
                                                         LONG flags, IWbemContext*,
                                                         IWbemObjectSink* responseHandler) override {
        if (queryLanguage == nullptr || query == nullptr || responseHandler == nullptr ||
            (flags & ~WBEM_FLAG_SEND_STATUS) != 0) {
            return WBEM_E_INVALID_PARAMETER;
        }
        if (!IsWql(queryLanguage)) {
            return WBEM_E_INVALID_QUERY_TYPE;
        }
        // No exception crosses the COM boundary: out of memory is a result.
        try {
            const auto parsed = ParseEventQuery(std::u16string_view(query, SysStringLen(query)));
            if (!parsed) {
                return WBEM_E_INVALID_QUERY;
            }
            return provider_.Subscribe(*parsed, responseHandler, (flags & WBEM_FLAG_SEND_STATUS) != 0);
        } catch (const std::exception&) {
            return WBEM_E_OUT_OF_MEMORY;
        }
    }

    HRESULT STDMETHODCALLTYPE CancelAsyncCall(IWbemObjectSink* sink) override {
        if (sink == nullptr) {
            return WBEM_E_INVALID_PARAMETER;
        }
        return provider_.Cancel(sink);
    }

    // IClientSecurity: the documented values are accepted.
    HRESULT STDMETHODCALLTYPE SetBlanket(IUnknown*, DWORD authnService, DWORD, OLECHAR*, DWORD authnLevel,
                                         DWORD impLevel, void*, DWORD) override {
        const bool knownService = authnService == RPC_C_AUTHN_NONE || authnService == RPC_C_AUTHN_WINNT ||
                                  authnService == RPC_C_AUTHN_DEFAULT || authnService == 9 /* negotiate */ ||
                                  authnService == 16 /* kerberos */;
        if (!knownService || (authnLevel > 6 && authnLevel != 0xFFFFFFFFu) ||
            (impLevel > RPC_C_IMP_LEVEL_DELEGATE && impLevel != 0xFFFFFFFFu)) {
            return E_INVALIDARG;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryBlanket(IUnknown*, DWORD*, DWORD*, OLECHAR**, DWORD*, DWORD*, void**,
                                           DWORD*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CopyProxy(IUnknown*, IUnknown**) override { return E_NOTIMPL; }

private:
    ~WbemServices() override = default;  // the provider cancels what is left

    ProcessEventProvider provider_;
};

}  // namespace

IWbemServices* NewWbemServices() {
    try {
        return new WbemServices();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace platform::wmi
