// Stand-ins for WMI that tests register in the COM class table, the COM way:
// a locator and a services object whose answers the test chooses and whose
// calls it can inspect, event objects with chosen properties, and class
// factories that hand them out (or refuse).
#pragma once

#include <platform/com_ptr.h>
#include <platform/wbem_unsupported.h>
#include <platform/windows_api.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace fake {

using Text = std::u16string;

// Fake objects alive in this process; every test ends with none.
int LiveObjects();

// Reference counting shared by the fakes.
class Counted {
public:
    Counted();
    virtual ~Counted();
    ULONG AddRefImpl();
    ULONG ReleaseImpl();
    LONG References() const { return refs_.load(); }

private:
    std::atomic<LONG> refs_{1};
};

// A WMI event or instance with chosen properties.
class ClassObject final : public platform::WbemClassObjectUnsupported, public Counted {
public:
    void SetText(const Text& name, const Text& value);
    void SetObject(const Text& name, IUnknown* value);  // keeps a reference
    void SetInteger(const Text& name, LONG value);
    void SetNull(const Text& name);
    int GetCalls() const { return getCalls_.load(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return AddRefImpl(); }
    ULONG STDMETHODCALLTYPE Release() override { return ReleaseImpl(); }

    HRESULT STDMETHODCALLTYPE Get(LPCWSTR name, LONG flags, VARIANT* value, CIMTYPE* type,
                                  LONG* flavor) override;

    ~ClassObject() override;

private:
    struct Property {
        VARTYPE type = VT_EMPTY;
        Text text;
        LONG integer = 0;
        IUnknown* object = nullptr;
    };
    std::map<Text, Property> properties_;
    std::atomic<int> getCalls_{0};
};

// An object that answers only IUnknown (not a class object).
class PlainObject final : public IUnknown, public Counted {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return AddRefImpl(); }
    ULONG STDMETHODCALLTYPE Release() override { return ReleaseImpl(); }
};

// One registered event query.
struct Registration {
    Text language;
    Text query;
    LONG flags = 0;
    IWbemObjectSink* handler = nullptr;  // the pointer as given, not counted
};

// The namespace, with a proxy blanket the test accepts or refuses and event
// queries it accepts or refuses one by one. Registered handlers are held
// (counted) until they are cancelled, as WMI holds them.
class Services final : public platform::WbemServicesUnsupported, public IClientSecurity, public Counted {
public:
    HRESULT blanketResult = S_OK;
    std::vector<HRESULT> queryResults;  // per call, in order; S_OK once used up
    HRESULT cancelResult = S_OK;

    DWORD blanketAuthn = 0xFFFFFFFFu, blanketAuthz = 0xFFFFFFFFu, blanketLevel = 0xFFFFFFFFu,
          blanketImpersonation = 0xFFFFFFFFu, blanketCapabilities = 0xFFFFFFFFu;

    std::vector<Registration> Registrations();
    int CancelCalls();
    std::vector<IWbemObjectSink*> Cancelled();
    // Delivers one event to every handler still registered.
    void DeliverEvent(IWbemClassObject* event);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return AddRefImpl(); }
    ULONG STDMETHODCALLTYPE Release() override { return ReleaseImpl(); }

    // IClientSecurity
    HRESULT STDMETHODCALLTYPE QueryBlanket(IUnknown*, DWORD*, DWORD*, OLECHAR**, DWORD*, DWORD*, void**,
                                           DWORD*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetBlanket(IUnknown* proxy, DWORD authnService, DWORD authzService,
                                         OLECHAR* serverPrincipalName, DWORD authnLevel, DWORD impLevel,
                                         void* authInfo, DWORD capabilities) override;
    HRESULT STDMETHODCALLTYPE CopyProxy(IUnknown*, IUnknown**) override { return E_NOTIMPL; }

    // IWbemServices
    HRESULT STDMETHODCALLTYPE CancelAsyncCall(IWbemObjectSink* sink) override;
    HRESULT STDMETHODCALLTYPE ExecNotificationQueryAsync(const BSTR queryLanguage, const BSTR query,
                                                         LONG flags, IWbemContext* context,
                                                         IWbemObjectSink* responseHandler) override;

    ~Services() override;

private:
    std::mutex mutex_;
    std::vector<Registration> registrations_;
    std::vector<IWbemObjectSink*> active_;  // counted
    std::vector<IWbemObjectSink*> cancelled_;
    size_t queryCalls_ = 0;
};

// The locator: connects to `services` or refuses.
class Locator final : public IWbemLocator, public Counted {
public:
    explicit Locator(Services* services);  // keeps a reference
    HRESULT connectResult = S_OK;
    Text connectedNamespace;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return AddRefImpl(); }
    ULONG STDMETHODCALLTYPE Release() override { return ReleaseImpl(); }
    HRESULT STDMETHODCALLTYPE ConnectServer(const BSTR networkResource, const BSTR user, const BSTR password,
                                            const BSTR locale, LONG securityFlags, const BSTR authority,
                                            IWbemContext* context, IWbemServices** nameSpace) override;
    ~Locator() override;

private:
    Services* services_;
};

// A class object that makes `product` (answering its interfaces) or refuses.
class Factory final : public IClassFactory, public Counted {
public:
    explicit Factory(IUnknown* product, HRESULT createResult = S_OK);  // keeps a reference
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return AddRefImpl(); }
    ULONG STDMETHODCALLTYPE Release() override { return ReleaseImpl(); }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
    ~Factory() override;

private:
    IUnknown* product_;
    HRESULT createResult_;
};

// Registers a class object for the lifetime of the value.
class ScopedClass {
public:
    ScopedClass(REFCLSID clsid, IUnknown* classObject, DWORD context);
    ~ScopedClass();
    ScopedClass(const ScopedClass&) = delete;
    ScopedClass& operator=(const ScopedClass&) = delete;

private:
    DWORD cookie_ = 0;
};

// A registered locator for `services`, accepting or refusing the connection.
struct ScopedWmi {
    explicit ScopedWmi(Services* services, HRESULT connectResult = S_OK);
    platform::com_ptr<Locator> locator;
    platform::com_ptr<Factory> factory;
    ScopedClass registration;
};

}  // namespace fake
