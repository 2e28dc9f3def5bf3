// The unsecured apartment, served in process: CreateObjectStub wraps an object
// in a stub that holds its own reference to it and forwards the sink calls.
#include "com/builtin_classes.h"
#include "com/com_object.h"

#include <platform/com_ptr.h>

#include <new>

namespace platform::com {
namespace {

class ObjectStub final : public ComObject<IWbemObjectSink> {
public:
    ObjectStub(IUnknown* object, com_ptr<IWbemObjectSink> sink) : object_(object), sink_(std::move(sink)) {}

    // The stub's sink interface exists only when the object is a sink.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (IsEqualGUID(riid, IID_IUnknown) || (sink_ && IsEqualGUID(riid, IID_IWbemObjectSink))) {
            return Hand(static_cast<IWbemObjectSink*>(this), object);
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

    HRESULT STDMETHODCALLTYPE Indicate(LONG objectCount, IWbemClassObject** objects) override {
        return sink_ ? sink_->Indicate(objectCount, objects) : E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE SetStatus(LONG flags, HRESULT result, BSTR text,
                                        IWbemClassObject* object) override {
        return sink_ ? sink_->SetStatus(flags, result, text, object) : E_NOINTERFACE;
    }

private:
    ~ObjectStub() override = default;

    com_ptr<IUnknown> object_;
    com_ptr<IWbemObjectSink> sink_;
};

class UnsecuredApartment final : public ComObject<IUnsecuredApartment> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IUnsecuredApartment)) {
            return Hand(static_cast<IUnsecuredApartment*>(this), object);
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

    HRESULT STDMETHODCALLTYPE CreateObjectStub(IUnknown* object, IUnknown** stub) override {
        if (stub == nullptr) {
            return E_POINTER;
        }
        *stub = nullptr;
        if (object == nullptr) {
            return E_INVALIDARG;
        }
        com_ptr<IWbemObjectSink> sink;
        object->QueryInterface(IID_IWbemObjectSink, sink.put_void());
        auto* created = new (std::nothrow) ObjectStub(object, std::move(sink));
        if (created == nullptr) {
            return E_OUTOFMEMORY;
        }
        *stub = static_cast<IWbemObjectSink*>(created);
        return S_OK;
    }

private:
    ~UnsecuredApartment() override = default;
};

}  // namespace

HRESULT CreateUnsecuredApartment(REFIID riid, void** object) {
    auto* apartment = new (std::nothrow) UnsecuredApartment();
    if (apartment == nullptr) {
        return E_OUTOFMEMORY;
    }
    return HandOver(apartment, riid, object);
}

}  // namespace platform::com
