// The WMI locator: connects to the local namespace ROOT\CIMV2 only.
#include "com/builtin_classes.h"
#include "com/com_object.h"
#include "wmi/wbem_services.h"

#include <new>
#include <string_view>

namespace platform::com {
namespace {

// ROOT\CIMV2 in any case, with '\' or '/' between the parts, optionally
// preceded by the local machine (\\.\ or //./).
bool IsLocalCimv2(std::u16string_view path) {
    auto isSeparator = [](char16_t c) { return c == u'\\' || c == u'/'; };
    if (path.size() >= 4 && isSeparator(path[0]) && isSeparator(path[1]) && path[2] == u'.' &&
        isSeparator(path[3])) {
        path.remove_prefix(4);
    }
    constexpr std::u16string_view expected = u"ROOT\\CIMV2";
    if (path.size() != expected.size()) {
        return false;
    }
    for (size_t i = 0; i < path.size(); ++i) {
        char16_t c = path[i];
        if (c >= u'a' && c <= u'z') {
            c = static_cast<char16_t>(c - u'a' + u'A');
        }
        if (expected[i] == u'\\' ? !isSeparator(c) : c != expected[i]) {
            return false;
        }
    }
    return true;
}

class WbemLocator final : public ComObject<IWbemLocator> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IWbemLocator)) {
            return Hand(static_cast<IWbemLocator*>(this), object);
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

    HRESULT STDMETHODCALLTYPE ConnectServer(const BSTR networkResource, const BSTR user, const BSTR password,
                                            const BSTR, LONG, const BSTR, IWbemContext*,
                                            IWbemServices** nameSpace) override {
        if (nameSpace == nullptr) {
            return WBEM_E_INVALID_PARAMETER;
        }
        *nameSpace = nullptr;
        if (networkResource == nullptr) {
            return WBEM_E_INVALID_PARAMETER;
        }
        if (!IsLocalCimv2(std::u16string_view(networkResource, SysStringLen(networkResource)))) {
            return WBEM_E_INVALID_NAMESPACE;
        }
        // A local connection runs as the caller; credentials are refused, as by WMI.
        if (SysStringLen(user) != 0 || SysStringLen(password) != 0) {
            return WBEM_E_LOCAL_CREDENTIALS;
        }
        *nameSpace = wmi::NewWbemServices();
        return *nameSpace == nullptr ? WBEM_E_OUT_OF_MEMORY : WBEM_S_NO_ERROR;
    }

private:
    ~WbemLocator() override = default;
};

}  // namespace

HRESULT CreateWbemLocator(REFIID riid, void** object) {
    auto* locator = new (std::nothrow) WbemLocator();
    if (locator == nullptr) {
        return E_OUTOFMEMORY;
    }
    return HandOver(locator, riid, object);
}

}  // namespace platform::com
