// CoCreateInstance over the process's class table: class objects registered
// with CoRegisterClassObject first (the latest registration of a class wins),
// then the built-in classes.
#include "com/builtin_classes.h"
#include "com/com_apartment.h"

#include <platform/com_ptr.h>
#include <platform/windows_api.h>

#include <mutex>
#include <vector>

namespace {

struct BuiltinClass {
    const CLSID* clsid;
    DWORD context;
    HRESULT (*create)(REFIID, void**);
};

// The unsecured apartment is a local server on Windows; here it is served in
// this process, but only to callers that ask for a local server.
const BuiltinClass kBuiltins[] = {
    {&CLSID_WbemLocator, CLSCTX_INPROC_SERVER, platform::com::CreateWbemLocator},
    {&CLSID_UnsecuredApartment, CLSCTX_LOCAL_SERVER, platform::com::CreateUnsecuredApartment},
};

struct Registration {
    CLSID clsid;
    DWORD context;  // the contexts it serves
    DWORD flags;
    DWORD cookie;
    IUnknown* classObject;  // counted reference, held until revoked
    bool used = false;      // a single-use registration that has served its one creation
};

// The contexts a registration serves, by the documented combinations of
// context and REGCLS flags; 0 for a combination that is an error. A
// multiple-use local server serves in-process requests too; single use is
// for local servers only.
DWORD ServedContexts(DWORD context, DWORD flags) {
    constexpr DWORD kServers = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER;
    if (context == 0 || (context & ~kServers) != 0) {
        return 0;
    }
    switch (flags) {
    case REGCLS_SINGLEUSE: return context == CLSCTX_LOCAL_SERVER ? context : 0;
    case REGCLS_MULTIPLEUSE: return (context & CLSCTX_LOCAL_SERVER) != 0 ? kServers : context;
    case REGCLS_MULTI_SEPARATE: return context;
    default: return 0;
    }
}

class ClassTable {
public:
    static ClassTable& Instance() {
        static ClassTable table;
        return table;
    }

    DWORD Add(REFCLSID clsid, IUnknown* classObject, DWORD context, DWORD flags) {
        std::lock_guard lock(mutex_);
        classObject->AddRef();
        const DWORD cookie = nextCookie_++;
        registrations_.push_back({clsid, context, flags, cookie, classObject});
        return cookie;
    }

    HRESULT Remove(DWORD cookie) {
        IUnknown* released = nullptr;
        {
            std::lock_guard lock(mutex_);
            for (auto it = registrations_.begin(); it != registrations_.end(); ++it) {
                if (it->cookie == cookie) {
                    released = it->classObject;
                    registrations_.erase(it);
                    break;
                }
            }
        }
        if (released == nullptr) {
            return E_INVALIDARG;
        }
        released->Release();  // outside the lock: the object may call back into COM
        return S_OK;
    }

    // The newest registered class object for `clsid` in `context`, with a
    // reference for the caller. A single-use registration serves once and is
    // then out of view, but stays registered (with its reference) until revoked.
    platform::com_ptr<IUnknown> Find(REFCLSID clsid, DWORD context) {
        std::lock_guard lock(mutex_);
        for (auto it = registrations_.rbegin(); it != registrations_.rend(); ++it) {
            if (!it->used && IsEqualGUID(it->clsid, clsid) && (it->context & context) != 0) {
                if (it->flags == REGCLS_SINGLEUSE) {
                    it->used = true;
                }
                return platform::com_ptr<IUnknown>(it->classObject);
            }
        }
        return nullptr;
    }

private:
    std::mutex mutex_;
    std::vector<Registration> registrations_;
    DWORD nextCookie_ = 1;
};

HRESULT CreateFromClassObject(IUnknown* classObject, IUnknown* outer, REFIID riid, void** object) {
    platform::com_ptr<IClassFactory> factory;
    const HRESULT hr = classObject->QueryInterface(IID_IClassFactory, factory.put_void());
    if (FAILED(hr) || !factory) {
        return FAILED(hr) ? hr : E_NOINTERFACE;
    }
    return factory->CreateInstance(outer, riid, object);
}

}  // namespace

extern "C" {

HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD clsContext, REFIID riid, LPVOID* object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    if (!platform::com::ComUsableOnThisThread()) {
        return CO_E_NOTINITIALIZED;
    }
    if (auto classObject = ClassTable::Instance().Find(clsid, clsContext)) {
        return CreateFromClassObject(classObject.get(), outer, riid, object);
    }
    for (const BuiltinClass& builtin : kBuiltins) {
        if (!IsEqualGUID(*builtin.clsid, clsid)) {
            continue;
        }
        if ((builtin.context & clsContext) == 0) {
            return REGDB_E_CLASSNOTREG;  // also for a context that names no server at all
        }
        if (outer != nullptr) {
            return CLASS_E_NOAGGREGATION;
        }
        return builtin.create(riid, object);
    }
    return REGDB_E_CLASSNOTREG;
}

HRESULT CoRegisterClassObject(REFCLSID clsid, LPUNKNOWN classObject, DWORD clsContext, DWORD flags,
                              LPDWORD cookie) {
    if (cookie == nullptr) {
        return E_INVALIDARG;
    }
    *cookie = 0;
    const DWORD served = ServedContexts(clsContext, flags);
    if (classObject == nullptr || served == 0) {
        return E_INVALIDARG;
    }
    if (!platform::com::ComUsableOnThisThread()) {
        return CO_E_NOTINITIALIZED;
    }
    *cookie = ClassTable::Instance().Add(clsid, classObject, served, flags);
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie) {
    return ClassTable::Instance().Remove(cookie);
}

}  // extern "C"
