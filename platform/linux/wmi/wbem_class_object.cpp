// A read-only property bag behind IWbemClassObject. Property names compare
// without regard to ASCII case, as WMI's do; the schema and method parts of the
// interface are not offered (WBEM_E_NOT_SUPPORTED).
#include "wmi/wbem_class_object.h"

#include "com/com_object.h"

#include <platform/text.h>
#include <platform/unique_bstr.h>
#include <platform/wbem_unsupported.h>

#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace platform::wmi {
namespace {

WCHAR FoldAscii(WCHAR c) {
    return (c >= u'a' && c <= u'z') ? static_cast<WCHAR>(c - u'a' + u'A') : c;
}

bool SameName(const WideString& a, LPCWSTR b) {
    size_t i = 0;
    for (; i < a.size(); ++i) {
        if (b[i] == 0 || FoldAscii(a[i]) != FoldAscii(b[i]))
            return false;
    }
    return b[i] == 0;
}

struct Property {
    WideString name;
    CIMTYPE type;
    VARIANT value;
};

class WbemObject final : public com::ComObject<WbemClassObjectUnsupported> {
public:
    WbemObject() = default;

    // Takes over `value`. False when out of memory (value then cleared).
    bool Add(const char16_t* name, CIMTYPE type, VARIANT value) {
        try {
            properties_.push_back({name, type, value});
            return true;
        } catch (const std::bad_alloc&) {
            VariantClear(&value);
            return false;
        }
    }
    bool AddText(const char16_t* name, const std::string& utf8) {
        VARIANT v;
        VariantInit(&v);
        const WideString wide = WideFromUtf8(utf8);
        v.bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
        if (v.bstrVal == nullptr)
            return false;
        v.vt = VT_BSTR;
        return Add(name, CIM_STRING, v);
    }
    bool AddNull(const char16_t* name, CIMTYPE type) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_NULL;
        return Add(name, type, v);
    }
    bool AddUInt32(const char16_t* name, uint32_t value) {
        // WMI hands uint32 properties out as VT_I4.
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_I4;
        v.lVal = static_cast<LONG>(value);
        return Add(name, CIM_UINT32, v);
    }
    bool AddObject(const char16_t* name, IUnknown* object) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_UNKNOWN;
        v.punkVal = object;
        object->AddRef();
        return Add(name, CIM_OBJECT, v);
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr)
            return E_POINTER;
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IWbemClassObject)) {
            return Hand(static_cast<IWbemClassObject*>(this), object);
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

    HRESULT STDMETHODCALLTYPE Get(LPCWSTR name, LONG flags, VARIANT* value, CIMTYPE* type,
                                  LONG* flavor) override {
        if (name == nullptr || flags != 0)
            return WBEM_E_INVALID_PARAMETER;
        for (const Property& property : properties_) {
            if (!SameName(property.name, name))
                continue;
            if (value != nullptr) {
                VariantInit(value);
                const HRESULT hr = VariantCopy(value, &property.value);
                if (FAILED(hr))
                    return WBEM_E_OUT_OF_MEMORY;
            }
            if (type != nullptr)
                *type = property.type;
            if (flavor != nullptr)
                *flavor = 0;
            return WBEM_S_NO_ERROR;
        }
        return WBEM_E_NOT_FOUND;
    }

private:
    ~WbemObject() override {
        for (Property& property : properties_)
            VariantClear(&property.value);
    }

    std::vector<Property> properties_;
};

// Adopts the creator's reference of a new object.
com_ptr<WbemObject> NewObject() {
    return com_ptr<WbemObject>::attach(new (std::nothrow) WbemObject());
}

}  // namespace

com_ptr<IWbemClassObject> MakeProcessInstance(const ProcessRecord& process) {
    auto object = NewObject();
    if (!object)
        return nullptr;
    const bool complete =
        object->AddText(u"__CLASS", "Win32_Process") && object->AddText(u"Name", process.name) &&
        object->AddText(u"Caption", process.name) && object->AddUInt32(u"ProcessId", process.pid) &&
        object->AddUInt32(u"ParentProcessId", process.parentPid) &&
        object->AddText(u"Handle", std::to_string(process.pid)) &&
        (process.path.empty() ? object->AddNull(u"ExecutablePath", CIM_STRING)
                              : object->AddText(u"ExecutablePath", process.path));
    if (!complete)
        return nullptr;
    return com_ptr<IWbemClassObject>(object.get());
}

com_ptr<IWbemClassObject> MakeInstanceEvent(ProcessEventKind kind, IWbemClassObject* target) {
    auto object = NewObject();
    if (!object)
        return nullptr;
    const char* className =
        kind == ProcessEventKind::Creation ? "__InstanceCreationEvent" : "__InstanceDeletionEvent";
    if (!object->AddText(u"__CLASS", className) || !object->AddObject(u"TargetInstance", target))
        return nullptr;
    return com_ptr<IWbemClassObject>(object.get());
}

}  // namespace platform::wmi
