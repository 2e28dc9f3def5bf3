#include "counted_unknown.h"

#include <platform/com_ptr.h>
#include <platform/unique_bstr.h>
#include <platform/windows_api.h>

#include <gtest/gtest.h>

#include <atomic>

namespace {

using platform::com_ptr;
using platform::unique_bstr;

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
        if (outer != nullptr)
            return CLASS_E_NOAGGREGATION;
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
    EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);

    com_ptr<IWbemLocator> builtin;
    ASSERT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                               builtin.put_void()),
              S_OK);
    EXPECT_NE(static_cast<void*>(builtin.get()), static_cast<void*>(&fake));
    EXPECT_EQ(factory.created, 1);
    EXPECT_EQ(fake.refs, 1u);
}

TEST_F(ComClassTableTest, LatestRegistrationWinsAndRevokingItUncoversTheEarlierOne) {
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

TEST_F(ComClassTableTest, ClassContextsAreHonoured) {
    com_ptr<IUnknown> made;
    // The unsecured apartment is offered as a local server only.
    EXPECT_EQ(CoCreateInstance(CLSID_UnsecuredApartment, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IUnsecuredApartment, made.put_void()),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(made.get(), nullptr);
    EXPECT_EQ(CoCreateInstance(CLSID_UnsecuredApartment, nullptr, CLSCTX_LOCAL_SERVER,
                               IID_IUnsecuredApartment, made.put_void()),
              S_OK);
    EXPECT_NE(made.get(), nullptr);
    EXPECT_EQ(
        CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_LOCAL_SERVER, IID_IWbemLocator, made.put_void()),
        REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_ALL, IID_IWbemLocator, made.put_void()),
              S_OK);
    EXPECT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, 0, IID_IWbemLocator, made.put_void()),
              E_INVALIDARG);

    // A registration for the local server does not serve in-process requests.
    platform::testing::CountedUnknown fake;
    FixedFactory factory(&fake);
    DWORD cookie = 0;
    ASSERT_EQ(
        CoRegisterClassObject(CLSID_WbemLocator, &factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie),
        S_OK);
    ASSERT_EQ(
        CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, made.put_void()),
        S_OK);
    EXPECT_NE(made.get(), &fake);
    made.reset();
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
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
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(CoRevokeClassObject(0xDEADu), CO_E_OBJNOTREG);
}

TEST_F(ComClassTableTest, SingleUseRegistrationServesOnce) {
    platform::testing::CountedUnknown fake;
    FixedFactory factory(&fake);
    DWORD cookie = 0;
    ASSERT_EQ(
        CoRegisterClassObject(CLSID_WbemLocator, &factory, CLSCTX_INPROC_SERVER, REGCLS_SINGLEUSE, &cookie),
        S_OK);
    com_ptr<IUnknown> made;
    ASSERT_EQ(
        CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, made.put_void()),
        S_OK);
    EXPECT_EQ(made.get(), &fake);
    ASSERT_EQ(
        CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, made.put_void()),
        S_OK);
    EXPECT_NE(made.get(), &fake);
    made.reset();
    EXPECT_EQ(factory.refs, 1u);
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
    EXPECT_EQ(CoSetProxyBlanket(services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                                RPC_C_AUTHN_LEVEL_CALL, 77, nullptr, EOAC_NONE),
              E_INVALIDARG);
    EXPECT_EQ(CoSetProxyBlanket(nullptr, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                                RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE),
              E_INVALIDARG);
    // A plain in-process object is no proxy.
    EXPECT_EQ(CoSetProxyBlanket(locator.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                                RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE),
              E_NOINTERFACE);
}

}  // namespace
