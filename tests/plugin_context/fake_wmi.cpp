#include "fake_wmi.h"

#include <gtest/gtest.h>

#include <cstring>

namespace fake {
namespace {

std::atomic<int> liveObjects{0};

bool Same(REFIID a, const IID& b) {
    return std::memcmp(&a, &b, sizeof(IID)) == 0;
}

Text FromBstr(const OLECHAR* text) {
    return text == nullptr ? Text() : Text(text);
}

}  // namespace

int LiveObjects() {
    return liveObjects.load();
}

Counted::Counted() {
    ++liveObjects;
}

Counted::~Counted() {
    --liveObjects;
}

ULONG Counted::AddRefImpl() {
    return static_cast<ULONG>(++refs_);
}

ULONG Counted::ReleaseImpl() {
    const LONG left = --refs_;
    if (left == 0) {
        delete this;
    }
    return static_cast<ULONG>(left);
}

// ClassObject

ClassObject::~ClassObject() {
    for (auto& [name, property] : properties_) {
        if (property.object != nullptr) {
            property.object->Release();
        }
    }
}

void ClassObject::SetText(const Text& name, const Text& value) {
    Property property;
    property.type = VT_BSTR;
    property.text = value;
    properties_[name] = property;
}

void ClassObject::SetObject(const Text& name, IUnknown* value) {
    Property property;
    property.type = VT_UNKNOWN;
    property.object = value;
    value->AddRef();
    properties_[name] = property;
}

void ClassObject::SetInteger(const Text& name, LONG value) {
    Property property;
    property.type = VT_I4;
    property.integer = value;
    properties_[name] = property;
}

void ClassObject::SetNull(const Text& name) {
    Property property;
    property.type = VT_NULL;
    properties_[name] = property;
}

HRESULT STDMETHODCALLTYPE ClassObject::QueryInterface(REFIID riid, void** object) {
    if (Same(riid, IID_IUnknown) || Same(riid, IID_IWbemClassObject)) {
        *object = static_cast<IWbemClassObject*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE ClassObject::Get(LPCWSTR name, LONG, VARIANT* value, CIMTYPE*, LONG*) {
    ++getCalls_;
    const auto found = properties_.find(Text(name));
    if (found == properties_.end()) {
        return WBEM_E_NOT_FOUND;
    }
    VariantInit(value);
    const Property& property = found->second;
    V_VT(value) = property.type;
    switch (property.type) {
    case VT_BSTR: V_BSTR(value) = SysAllocString(property.text.c_str()); break;
    case VT_UNKNOWN:
        V_UNKNOWN(value) = property.object;
        property.object->AddRef();
        break;
    case VT_I4: V_I4(value) = property.integer; break;
    default: break;
    }
    return WBEM_S_NO_ERROR;
}

// PlainObject

HRESULT STDMETHODCALLTYPE PlainObject::QueryInterface(REFIID riid, void** object) {
    if (Same(riid, IID_IUnknown)) {
        *object = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

// Services

Services::~Services() {
    for (IWbemObjectSink* handler : active_) {
        handler->Release();
    }
}

HRESULT STDMETHODCALLTYPE Services::QueryInterface(REFIID riid, void** object) {
    if (Same(riid, IID_IUnknown) || Same(riid, IID_IWbemServices)) {
        *object = static_cast<IWbemServices*>(this);
    } else if (Same(riid, IID_IClientSecurity)) {
        *object = static_cast<IClientSecurity*>(this);
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Services::SetBlanket(IUnknown*, DWORD authnService, DWORD authzService, OLECHAR*,
                                               DWORD authnLevel, DWORD impLevel, void*, DWORD capabilities) {
    blanketAuthn = authnService;
    blanketAuthz = authzService;
    blanketLevel = authnLevel;
    blanketImpersonation = impLevel;
    blanketCapabilities = capabilities;
    return blanketResult;
}

HRESULT STDMETHODCALLTYPE Services::ExecNotificationQueryAsync(const BSTR queryLanguage, const BSTR query,
                                                               LONG flags, IWbemContext*,
                                                               IWbemObjectSink* responseHandler) {
    std::lock_guard<std::mutex> lock(mutex_);
    const HRESULT result = queryCalls_ < queryResults.size() ? queryResults[queryCalls_] : S_OK;
    ++queryCalls_;
    registrations_.push_back({FromBstr(queryLanguage), FromBstr(query), flags, responseHandler});
    if (SUCCEEDED(result) && responseHandler != nullptr) {
        responseHandler->AddRef();
        active_.push_back(responseHandler);
    }
    return result;
}

HRESULT STDMETHODCALLTYPE Services::CancelAsyncCall(IWbemObjectSink* sink) {
    std::vector<IWbemObjectSink*> released;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cancelled_.push_back(sink);
        for (auto it = active_.begin(); it != active_.end();) {
            if (*it == sink) {
                released.push_back(*it);
                it = active_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (IWbemObjectSink* handler : released) {
        handler->SetStatus(WBEM_STATUS_COMPLETE, WBEM_E_CALL_CANCELLED, nullptr, nullptr);
        handler->Release();
    }
    return cancelResult;
}

std::vector<Registration> Services::Registrations() {
    std::lock_guard<std::mutex> lock(mutex_);
    return registrations_;
}

int Services::CancelCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(cancelled_.size());
}

std::vector<IWbemObjectSink*> Services::Cancelled() {
    std::lock_guard<std::mutex> lock(mutex_);
    return cancelled_;
}

void Services::DeliverEvent(IWbemClassObject* event) {
    std::vector<IWbemObjectSink*> handlers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (IWbemObjectSink* handler : active_) {
            handler->AddRef();
            handlers.push_back(handler);
        }
    }
    for (IWbemObjectSink* handler : handlers) {
        handler->Indicate(1, &event);
        handler->Release();
    }
}

// Locator

Locator::Locator(Services* services) : services_(services) {
    services_->AddRef();
}

Locator::~Locator() {
    services_->Release();
}

HRESULT STDMETHODCALLTYPE Locator::QueryInterface(REFIID riid, void** object) {
    if (Same(riid, IID_IUnknown) || Same(riid, IID_IWbemLocator)) {
        *object = static_cast<IWbemLocator*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE Locator::ConnectServer(const BSTR networkResource, const BSTR, const BSTR,
                                                 const BSTR, LONG, const BSTR, IWbemContext*,
                                                 IWbemServices** nameSpace) {
    connectedNamespace = FromBstr(networkResource);
    *nameSpace = nullptr;
    if (FAILED(connectResult)) {
        return connectResult;
    }
    services_->AddRef();
    *nameSpace = services_;
    return WBEM_S_NO_ERROR;
}

// Factory

Factory::Factory(IUnknown* product, HRESULT createResult) : product_(product), createResult_(createResult) {
    if (product_ != nullptr) {
        product_->AddRef();
    }
}

Factory::~Factory() {
    if (product_ != nullptr) {
        product_->Release();
    }
}

HRESULT STDMETHODCALLTYPE Factory::QueryInterface(REFIID riid, void** object) {
    if (Same(riid, IID_IUnknown) || Same(riid, IID_IClassFactory)) {
        *object = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE Factory::CreateInstance(IUnknown*, REFIID riid, void** object) {
    *object = nullptr;
    if (FAILED(createResult_) || product_ == nullptr) {
        return FAILED(createResult_) ? createResult_ : E_FAIL;
    }
    return product_->QueryInterface(riid, object);
}

// Registration

ScopedClass::ScopedClass(REFCLSID clsid, IUnknown* classObject, DWORD context) {
    EXPECT_EQ(CoRegisterClassObject(clsid, classObject, context, REGCLS_MULTIPLEUSE, &cookie_), S_OK);
}

ScopedClass::~ScopedClass() {
    CoRevokeClassObject(cookie_);
}

ScopedWmi::ScopedWmi(Services* services, HRESULT connectResult)
    : locator(platform::com_ptr<Locator>::attach(new Locator(services))),
      factory(platform::com_ptr<Factory>::attach(new Factory(static_cast<IWbemLocator*>(locator.get())))),
      registration(CLSID_WbemLocator, static_cast<IClassFactory*>(factory.get()), CLSCTX_INPROC_SERVER) {
    locator->connectResult = connectResult;
}

}  // namespace fake
