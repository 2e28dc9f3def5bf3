#include "counted_unknown.h"

#include <platform/com_ptr.h>
#include <platform/unique_bstr.h>
#include <platform/windows_api.h>

#include <gtest/gtest.h>

#include <test_support/wine.h>

#include <atomic>

namespace {

using platform::com_ptr;
using platform::unique_bstr;
using test_support::UnderWine;

// A class that nothing but the tests registers, so that no request for it can
// reach a server of the system.
const CLSID kTestClass = {0x5d3c7a10, 0x8e4b, 0x4f21, {0x9a, 0x61, 0x2b, 0x7c, 0x0e, 0x3d, 0x58, 0x94}};

// A class object that hands out one fixed object, as a test that replaces WMI would.
class FixedFactory : public IClassFactory {
public:
    explicit FixedFactory(IUnknown* product) : product_(product) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IClassFactory)) {
            *object = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
        ++created;
        if (outer != nullptr) {
            return CLASS_E_NOAGGREGATION;
        }
        return product_->QueryInterface(riid, object);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

    std::atomic<ULONG> refs{1};
    std::atomic<int> created{0};

private:
    IUnknown* product_;
};

class ComClassTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::testing::Test::SetUp();
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    }
    void TearDown() override {
        CoUninitialize();
        ::testing::Test::TearDown();
    }
};

TEST_F(ComClassTableTest, RegisteredClassObjectTakesPrecedenceUntilRevoked) {
    platform::testing::CountedUnknown fake;
    FixedFactory factory(&fake);
    DWORD cookie = 0;
    ASSERT_EQ(
        CoRegisterClassObject(CLSID_WbemLocator, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
        S_OK);
    EXPECT_NE(cookie, 0u);
    EXPECT_EQ(factory.refs, 2u) << "the table holds a reference while registered";

    com_ptr<IUnknown> made;
    ASSERT_EQ(
        CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, made.put_void()),
        S_OK);
    EXPECT_EQ(made.get(), &fake);
    EXPECT_EQ(factory.refs, 2u) << "no reference kept from the creation";
    made.reset();

    ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
    EXPECT_EQ(factory.refs, 1u);
    EXPECT_EQ(CoRevokeClassObject(cookie), E_INVALIDARG) << "no longer registered";

    com_ptr<IWbemLocator> builtin;
    ASSERT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                               builtin.put_void()),
              S_OK);
    EXPECT_NE(static_cast<void*>(builtin.get()), static_cast<void*>(&fake));
    EXPECT_EQ(factory.created, 1);
    EXPECT_EQ(fake.refs, 1u);
}

TEST_F(ComClassTableTest, LatestRegistrationWinsAndRevokingItUncoversTheEarlierOne) {
    if (UnderWine()) {
        GTEST_SKIP() << "Windows documents registrations of one class as independent, each with its own "
                        "cookie; Wine keeps only the first and gives the second cookie 0";
    }
    platform::testing::CountedUnknown first, second;
    FixedFactory firstFactory(&first), secondFactory(&second);
    DWORD firstCookie = 0, secondCookie = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_WbemLocator, &firstFactory, CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &firstCookie),
              S_OK);
    ASSERT_EQ(CoRegisterClassObject(CLSID_WbemLocator, &secondFactory, CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &secondCookie),
              S_OK);
    EXPECT_NE(firstCookie, secondCookie);
    com_ptr<IUnknown> made;
    ASSERT_EQ(
        CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, made.put_void()),
        S_OK);
    EXPECT_EQ(made.get(), &second);
    ASSERT_EQ(CoRevokeClassObject(secondCookie), S_OK);
    ASSERT_EQ(
        CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, made.put_void()),
        S_OK);
    EXPECT_EQ(made.get(), &first);
    made.reset();
    ASSERT_EQ(CoRevokeClassObject(firstCookie), S_OK);
    EXPECT_EQ(firstFactory.refs, 1u);
    EXPECT_EQ(secondFactory.refs, 1u);
}

TEST_F(ComClassTableTest, BuiltinClassesServeTheirOwnContextOnly) {
    com_ptr<IUnknown> made;
    // The unsecured apartment is offered as a local server only.
    EXPECT_EQ(CoCreateInstance(CLSID_UnsecuredApartment, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IUnsecuredApartment, made.put_void()),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(made.get(), nullptr);
    // Windows registers it as a local server; Wine does not have it, and
    // refuses it with REGDB_E_CLASSNOTREG, or with E_ACCESSDENIED when a new
    // prefix's service manager is still starting.
    const HRESULT local = CoCreateInstance(CLSID_UnsecuredApartment, nullptr, CLSCTX_LOCAL_SERVER,
                                           IID_IUnsecuredApartment, made.put_void());
    if (UnderWine()) {
        EXPECT_TRUE(local == REGDB_E_CLASSNOTREG || local == E_ACCESSDENIED) << std::hex << local;
    } else {
        EXPECT_EQ(local, S_OK);
    }
    EXPECT_EQ(made.get() != nullptr, !UnderWine());
    // The locator is an in-process server on Windows. Wine starts a surrogate
    // process for a local one, which outlives the test: not asked there.
    if (!UnderWine()) {
        EXPECT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_LOCAL_SERVER, IID_IWbemLocator,
                                   made.put_void()),
                  REGDB_E_CLASSNOTREG);
    }
    EXPECT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_ALL, IID_IWbemLocator, made.put_void()),
              S_OK);
    // No server context at all: nothing is registered for it (Wine answers E_UNEXPECTED, which
    // Windows does not document).
    EXPECT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, 0, IID_IWbemLocator, made.put_void()),
              UnderWine() ? E_UNEXPECTED : REGDB_E_CLASSNOTREG);
    EXPECT_EQ(made.get(), nullptr);
}

struct RegistrationCase {
    const char* name;
    DWORD context;
    DWORD flags;
    HRESULT registered;  // what Windows documents
    bool servesInProcess;
    bool servesLocal;
};

// The documented combinations of context and REGCLS flags: single use is for
// local servers only, and a multiple-use local server serves in-process
// requests too unless registered as separate.
TEST_F(ComClassTableTest, RegistrationServesTheContextsItsFlagsGive) {
    constexpr DWORD kBoth = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER;
    const RegistrationCase cases[] = {
        {"in-process single use", CLSCTX_INPROC_SERVER, REGCLS_SINGLEUSE, E_INVALIDARG, false, false},
        {"in-process multiple use", CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, S_OK, true, false},
        {"in-process separate", CLSCTX_INPROC_SERVER, REGCLS_MULTI_SEPARATE, S_OK, true, false},
        {"local single use", CLSCTX_LOCAL_SERVER, REGCLS_SINGLEUSE, S_OK, false, true},
        {"local multiple use", CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, S_OK, true, true},
        {"local separate", CLSCTX_LOCAL_SERVER, REGCLS_MULTI_SEPARATE, S_OK, false, true},
        {"both single use", kBoth, REGCLS_SINGLEUSE, E_INVALIDARG, false, false},
        {"both multiple use", kBoth, REGCLS_MULTIPLEUSE, S_OK, true, true},
        {"both separate", kBoth, REGCLS_MULTI_SEPARATE, S_OK, true, true},
        {"handler", CLSCTX_INPROC_HANDLER, REGCLS_MULTIPLEUSE, E_INVALIDARG, false, false},
        {"no context", 0, REGCLS_MULTIPLEUSE, E_INVALIDARG, false, false},
    };
    for (const RegistrationCase& c : cases) {
        SCOPED_TRACE(c.name);
        platform::testing::CountedUnknown fake;
        FixedFactory factory(&fake);
        DWORD cookie = 0;
        const HRESULT registered = CoRegisterClassObject(kTestClass, &factory, c.context, c.flags, &cookie);
        if (UnderWine() && FAILED(c.registered)) {
            // Windows documents these combinations as errors; Wine accepts them.
            EXPECT_EQ(registered, S_OK);
            if (SUCCEEDED(registered)) {
                EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
            }
            continue;
        }
        EXPECT_EQ(registered, c.registered);
        if (registered != c.registered) {
            if (SUCCEEDED(registered)) {
                CoRevokeClassObject(cookie);
            }
            continue;
        }
        if (FAILED(registered)) {
            EXPECT_EQ(factory.refs, 1u) << "a refused registration keeps no reference";
            continue;
        }
        com_ptr<IUnknown> made;
        EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, made.put_void()),
                  c.servesInProcess ? S_OK : REGDB_E_CLASSNOTREG);
        EXPECT_EQ(made.get(), c.servesInProcess ? &fake : nullptr);
        EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, made.put_void()),
                  c.servesLocal ? S_OK : REGDB_E_CLASSNOTREG);
        EXPECT_EQ(made.get(), c.servesLocal ? &fake : nullptr);
        made.reset();
        EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
        EXPECT_EQ(factory.refs, 1u);
        EXPECT_EQ(fake.refs, 1u);
    }
}

TEST_F(ComClassTableTest, RefusalsOfCreation) {
    com_ptr<IUnknown> made;
    const GUID unknownClass = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    EXPECT_EQ(CoCreateInstance(unknownClass, nullptr, CLSCTX_ALL, IID_IUnknown, made.put_void()),
              REGDB_E_CLASSNOTREG);

    platform::testing::CountedUnknown outer;
    EXPECT_EQ(
        CoCreateInstance(CLSID_WbemLocator, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown, made.put_void()),
        CLASS_E_NOAGGREGATION);
    EXPECT_EQ(outer.refs, 1u);
    EXPECT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IClassFactory,
                               made.put_void()),
              E_NOINTERFACE);
    EXPECT_EQ(made.get(), nullptr);
    EXPECT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr),
              E_POINTER);

    DWORD cookie = 7;
    EXPECT_EQ(
        CoRegisterClassObject(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
        E_INVALIDARG);
    // What a refusal leaves in the cookie is not documented: Wine leaves it.
    EXPECT_EQ(cookie, UnderWine() ? 7u : 0u);
    EXPECT_EQ(CoRevokeClassObject(0xDEADu), E_INVALIDARG) << "the documented answer for an unknown cookie";
}

// One creation, then out of view; still registered, with its reference,
// until revoked.
TEST_F(ComClassTableTest, SingleUseRegistrationServesOnceAndStaysUntilRevoked) {
    platform::testing::CountedUnknown fake;
    FixedFactory factory(&fake);
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(kTestClass, &factory, CLSCTX_LOCAL_SERVER, REGCLS_SINGLEUSE, &cookie),
              S_OK);
    com_ptr<IUnknown> made;
    ASSERT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, made.put_void()),
              S_OK);
    EXPECT_EQ(made.get(), &fake);
    // Windows documents the class object as out of view after one connection;
    // Wine serves it again.
    EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, made.put_void()),
              UnderWine() ? S_OK : REGDB_E_CLASSNOTREG);
    EXPECT_EQ(factory.created, UnderWine() ? 2 : 1);
    made.reset();
    EXPECT_EQ(factory.refs, 2u) << "the table holds its reference until the class is revoked";
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    EXPECT_EQ(factory.refs, 1u);
    EXPECT_EQ(fake.refs, 1u);
}

TEST_F(ComClassTableTest, ProxyBlanketIsAcceptedOnTheServicesObjectOnly) {
    com_ptr<IWbemLocator> locator;
    ASSERT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                               locator.put_void()),
              S_OK);
    unique_bstr space(SysAllocString(WSTR("ROOT\\CIMV2")));
    com_ptr<IWbemServices> services;
    ASSERT_EQ(
        locator->ConnectServer(space.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, services.put()),
        WBEM_S_NO_ERROR);
    EXPECT_EQ(CoSetProxyBlanket(services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                                RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE),
              S_OK);
    // Windows documents E_INVALIDARG for an invalid argument; Wine's services
    // object is no proxy and takes any blanket.
    EXPECT_EQ(CoSetProxyBlanket(services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                                RPC_C_AUTHN_LEVEL_CALL, 77, nullptr, EOAC_NONE),
              UnderWine() ? S_OK : E_INVALIDARG);
#if !defined(_WIN32)
    // Windows documents nothing for a null proxy, and under Wine it ends the process.
    EXPECT_EQ(CoSetProxyBlanket(nullptr, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                                RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE),
              E_INVALIDARG);
#endif
    // A plain in-process object is no proxy.
    EXPECT_EQ(CoSetProxyBlanket(locator.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                                RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE),
              E_NOINTERFACE);
}

}  // namespace
