// The read-only IWbemClassObject instances and events that the provider
// delivers. Property names compare without regard to ASCII case, as WMI's do;
// the schema and method parts of the interface are not offered
// (WBEM_E_NOT_SUPPORTED).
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
        if (b[i] == 0 || FoldAscii(a[i]) != FoldAscii(b[i])) {
            return false;
        }
    }
    return b[i] == 0;
}

// Fills `value` (and `type`, `flavor`) with a copy of a property; the result of Get.
HRESULT GiveText(const WideString& text, VARIANT* value, CIMTYPE* type, LONG* flavor) {
    if (value != nullptr) {
        VariantInit(value);
        value->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        if (value->bstrVal == nullptr) {
            return WBEM_E_OUT_OF_MEMORY;
        }
        value->vt = VT_BSTR;
    }
    if (type != nullptr) {
        *type = CIM_STRING;
    }
    if (flavor != nullptr) {
        *flavor = 0;
    }
    return WBEM_S_NO_ERROR;
}

HRESULT GiveUInt32(uint32_t number, VARIANT* value, CIMTYPE* type, LONG* flavor) {
    // WMI hands uint32 properties out as VT_I4.
    if (value != nullptr) {
        VariantInit(value);
        value->vt = VT_I4;
        value->lVal = static_cast<LONG>(number);
    }
    if (type != nullptr) {
        *type = CIM_UINT32;
    }
    if (flavor != nullptr) {
        *flavor = 0;
    }
    return WBEM_S_NO_ERROR;
}

// The base of both kinds of object: it answers for IUnknown and
// IWbemClassObject only.
class ReadOnlyClassObject : public com::ComObject<WbemClassObjectUnsupported> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IWbemClassObject)) {
            return Hand(static_cast<IWbemClassObject*>(this), object);
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

protected:
    ReadOnlyClassObject() = default;
    ~ReadOnlyClassObject() override = default;
};

// A Win32_Process instance answered from the provider's record: one object
// per event and no copy of a property until it is asked for, since a sink
// reads one or two of them.
class ProcessInstance final : public ReadOnlyClassObject {
public:
    explicit ProcessInstance(const ProcessRecord& process)
        : pid_(process.pid),
          parentPid_(process.parentPid),
          name_(WideFromUtf8(process.name)),
          path_(WideFromUtf8(process.path)),
          hasPath_(!process.path.empty()) {}

    HRESULT STDMETHODCALLTYPE Get(LPCWSTR name, LONG flags, VARIANT* value, CIMTYPE* type,
                                  LONG* flavor) override {
        if (name == nullptr || flags != 0) {
            return WBEM_E_INVALID_PARAMETER;
        }
        if (SameName(kName, name) || SameName(kCaption, name)) {
            return GiveText(name_, value, type, flavor);
        }
        if (SameName(kProcessId, name)) {
            return GiveUInt32(pid_, value, type, flavor);
        }
        if (SameName(kParentProcessId, name)) {
            return GiveUInt32(parentPid_, value, type, flavor);
        }
        if (SameName(kClass, name)) {
            return GiveText(kWin32Process, value, type, flavor);
        }
        if (SameName(kHandle, name)) {
            return GiveText(WideFromUtf8(std::to_string(pid_)), value, type, flavor);
        }
        if (SameName(kExecutablePath, name)) {
            if (hasPath_) {
                return GiveText(path_, value, type, flavor);
            }
            if (value != nullptr) {
                VariantInit(value);
                value->vt = VT_NULL;
            }
            if (type != nullptr) {
                *type = CIM_STRING;
            }
            if (flavor != nullptr) {
                *flavor = 0;
            }
            return WBEM_S_NO_ERROR;
        }
        return WBEM_E_NOT_FOUND;
    }

private:
    ~ProcessInstance() override = default;

    inline static const WideString kName = u"Name";
    inline static const WideString kCaption = u"Caption";
    inline static const WideString kProcessId = u"ProcessId";
    inline static const WideString kParentProcessId = u"ParentProcessId";
    inline static const WideString kClass = u"__CLASS";
    inline static const WideString kHandle = u"Handle";
    inline static const WideString kExecutablePath = u"ExecutablePath";
    inline static const WideString kWin32Process = u"Win32_Process";

    const uint32_t pid_;
    const uint32_t parentPid_;
    const WideString name_;
    const WideString path_;
    const bool hasPath_;
};

// An __InstanceCreationEvent or __InstanceDeletionEvent around its instance.
class InstanceEvent final : public ReadOnlyClassObject {
public:
    InstanceEvent(ProcessEventKind kind, IWbemClassObject* target) : kind_(kind), target_(target) {}

    HRESULT STDMETHODCALLTYPE Get(LPCWSTR name, LONG flags, VARIANT* value, CIMTYPE* type,
                                  LONG* flavor) override {
        if (name == nullptr || flags != 0) {
            return WBEM_E_INVALID_PARAMETER;
        }
        if (SameName(kTargetInstance, name)) {
            if (value != nullptr) {
                VariantInit(value);
                value->vt = VT_UNKNOWN;
                value->punkVal = target_.get();
                target_->AddRef();
            }
            if (type != nullptr) {
                *type = CIM_OBJECT;
            }
            if (flavor != nullptr) {
                *flavor = 0;
            }
            return WBEM_S_NO_ERROR;
        }
        if (SameName(kClass, name)) {
            return GiveText(kind_ == ProcessEventKind::Creation ? kCreation : kDeletion, value, type, flavor);
        }
        return WBEM_E_NOT_FOUND;
    }

private:
    ~InstanceEvent() override = default;

    inline static const WideString kTargetInstance = u"TargetInstance";
    inline static const WideString kClass = u"__CLASS";
    inline static const WideString kCreation = u"__InstanceCreationEvent";
    inline static const WideString kDeletion = u"__InstanceDeletionEvent";

    const ProcessEventKind kind_;
    const com_ptr<IWbemClassObject> target_;
};

}  // namespace

com_ptr<IWbemClassObject> MakeProcessInstance(const ProcessRecord& process) {
    try {
        return com_ptr<IWbemClassObject>::attach(new ProcessInstance(process));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

com_ptr<IWbemClassObject> MakeInstanceEvent(ProcessEventKind kind, IWbemClassObject* target) {
    return com_ptr<IWbemClassObject>::attach(new (std::nothrow) InstanceEvent(kind, target));
}

}  // namespace platform::wmi
