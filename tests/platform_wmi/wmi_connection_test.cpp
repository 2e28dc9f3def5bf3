#include "wmi_test_support.h"

namespace {

using namespace platform::testing;
using platform::com_ptr;

class WmiConnectionTest : public WmiTest {};

TEST_F(WmiConnectionTest, OnlyTheLocalCimv2NamespaceConnects) {
    const struct {
        const char* path;
        HRESULT expected;
    } cases[] = {
        {"ROOT\\CIMV2", WBEM_S_NO_ERROR},
        {"root\\cimv2", WBEM_S_NO_ERROR},
        {"Root/CimV2", WBEM_S_NO_ERROR},
        {"\\\\.\\root\\cimv2", WBEM_S_NO_ERROR},
        {"ROOT\\DEFAULT", WBEM_E_INVALID_NAMESPACE},
        {"ROOT\\CIMV2\\", WBEM_E_INVALID_NAMESPACE},
        {"\\\\server\\root\\cimv2", WBEM_E_INVALID_NAMESPACE},
        {"", WBEM_E_INVALID_NAMESPACE},
    };
    for (const auto& c : cases) {
        auto path = Bstr(c.path);
        com_ptr<IWbemServices> connected;
        EXPECT_EQ(locator->ConnectServer(path.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                         connected.put()),
                  c.expected)
            << c.path;
        EXPECT_EQ(connected.get() != nullptr, c.expected == WBEM_S_NO_ERROR) << c.path;
    }
    com_ptr<IWbemServices> connected;
    EXPECT_EQ(
        locator->ConnectServer(nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, connected.put()),
        WBEM_E_INVALID_PARAMETER);
    auto path = Bstr("ROOT\\CIMV2");
    auto user = Bstr("someone");
    EXPECT_EQ(locator->ConnectServer(path.get(), user.get(), nullptr, nullptr, 0, nullptr, nullptr,
                                     connected.put()),
              WBEM_E_LOCAL_CREDENTIALS);
}

TEST_F(WmiConnectionTest, EventQueriesAcceptedAndRefused) {
    const struct {
        const char* query;
        HRESULT expected;
    } cases[] = {
        {"SELECT * FROM __InstanceCreationEvent WITHIN 1 WHERE TargetInstance ISA 'Win32_Process'",
         WBEM_S_NO_ERROR},
        {"SELECT * FROM __InstanceDeletionEvent WITHIN 1 WHERE TargetInstance ISA 'Win32_Process'",
         WBEM_S_NO_ERROR},
        {"select * from __instancecreationevent within 2 where targetinstance isa 'WIN32_PROCESS'",
         WBEM_S_NO_ERROR},
        {"  SELECT\t*\r\nFROM __InstanceDeletionEvent   WITHIN 0.5 WHERE TargetInstance ISA "
         "\"Win32_Process\"  ",
         WBEM_S_NO_ERROR},
        {"SELECT*FROM __InstanceCreationEvent WITHIN 1 WHERE TargetInstance ISA 'Win32_Process'",
         WBEM_S_NO_ERROR},
        {"SELECT * FROM __InstanceModificationEvent WITHIN 1 WHERE TargetInstance ISA 'Win32_Process'",
         WBEM_E_INVALID_QUERY},
        {"SELECT * FROM __InstanceCreationEvent WHERE TargetInstance ISA 'Win32_Process'",
         WBEM_E_INVALID_QUERY},
        {"SELECT * FROM __InstanceCreationEvent WITHIN 0 WHERE TargetInstance ISA 'Win32_Process'",
         WBEM_E_INVALID_QUERY},
        {"SELECT * FROM __InstanceCreationEvent WITHIN -1 WHERE TargetInstance ISA 'Win32_Process'",
         WBEM_E_INVALID_QUERY},
        {"SELECT * FROM __InstanceCreationEvent WITHIN x WHERE TargetInstance ISA 'Win32_Process'",
         WBEM_E_INVALID_QUERY},
        {"SELECT * FROM __InstanceCreationEvent WITHIN 1 WHERE TargetInstance ISA 'Win32_Service'",
         WBEM_E_INVALID_QUERY},
        {"SELECT * FROM __InstanceCreationEvent WITHIN 1 WHERE TargetInstance ISA Win32_Process",
         WBEM_E_INVALID_QUERY},
        {"SELECT * FROM __InstanceCreationEvent WITHIN 1 WHERE TargetInstance ISA 'Win32_Process",
         WBEM_E_INVALID_QUERY},
        {"SELECT * FROM __InstanceCreationEvent WITHIN 1 WHERE TargetInstance ISA 'Win32_Process' "
         "AND TargetInstance.Name = 'x'",
         WBEM_E_INVALID_QUERY},
        {"SELECT Name FROM __InstanceCreationEvent WITHIN 1 WHERE TargetInstance ISA 'Win32_Process'",
         WBEM_E_INVALID_QUERY},
        {"SELECT * FROM Win32_Process", WBEM_E_INVALID_QUERY},
        {"", WBEM_E_INVALID_QUERY},
    };
    for (const auto& c : cases) {
        RecordingSink sink;
        EXPECT_EQ(Subscribe(c.query, &sink, 0), c.expected) << c.query;
        if (c.expected == WBEM_S_NO_ERROR) {
            // The provider holds the handler while registered; a delivery under
            // way (processes start and end on the live machine) holds one more.
            EXPECT_GE(sink.refs, 2u) << "the handler is held while registered";
            EXPECT_EQ(services->CancelAsyncCall(&sink), WBEM_S_NO_ERROR);
        }
        EXPECT_EQ(sink.refs, 1u) << c.query;
    }
}

TEST_F(WmiConnectionTest, LanguageFlagsAndHandlerAreChecked) {
    RecordingSink sink;
    EXPECT_EQ(Subscribe(CreationQuery("1"), &sink, 0, "SQL"), WBEM_E_INVALID_QUERY_TYPE);
    EXPECT_EQ(Subscribe(CreationQuery("1"), nullptr, 0), WBEM_E_INVALID_PARAMETER);
    EXPECT_EQ(Subscribe(CreationQuery("1"), &sink, WBEM_FLAG_RETURN_IMMEDIATELY), WBEM_E_INVALID_PARAMETER);
    EXPECT_EQ(sink.refs, 1u);
    ASSERT_EQ(Subscribe(CreationQuery("1"), &sink, 0, "wql"), WBEM_S_NO_ERROR);
    EXPECT_EQ(services->CancelAsyncCall(&sink), WBEM_S_NO_ERROR);
}

TEST_F(WmiConnectionTest, CancelOfAnUnknownHandler) {
    RecordingSink registered, stranger;
    EXPECT_EQ(services->CancelAsyncCall(&stranger), WBEM_E_NOT_FOUND);
    EXPECT_EQ(services->CancelAsyncCall(nullptr), WBEM_E_INVALID_PARAMETER);
    ASSERT_EQ(Subscribe(CreationQuery("1"), &registered), WBEM_S_NO_ERROR);
    EXPECT_EQ(services->CancelAsyncCall(&stranger), WBEM_E_NOT_FOUND);
    EXPECT_EQ(services->CancelAsyncCall(&registered), WBEM_S_NO_ERROR);
    EXPECT_EQ(services->CancelAsyncCall(&registered), WBEM_E_NOT_FOUND) << "already cancelled";
    EXPECT_TRUE(stranger.Statuses().empty());
}

TEST_F(WmiConnectionTest, ReleasingTheServicesCancelsWhatIsLeft) {
    RecordingSink sink;
    ASSERT_EQ(Subscribe(DeletionQuery("1"), &sink), WBEM_S_NO_ERROR);
    services.reset();
    EXPECT_EQ(sink.refs, 1u);
    const auto statuses = sink.Statuses();
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].first, WBEM_STATUS_COMPLETE);
    EXPECT_EQ(statuses[0].second, WBEM_E_CALL_CANCELLED);
}

class UnsecuredApartmentTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::testing::Test::SetUp();
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_UnsecuredApartment, nullptr, CLSCTX_LOCAL_SERVER,
                                   IID_IUnsecuredApartment, apartment.put_void()),
                  S_OK);
    }
    void TearDown() override {
        apartment.reset();
        CoUninitialize();
        ::testing::Test::TearDown();
    }
    com_ptr<IUnsecuredApartment> apartment;
};

TEST_F(UnsecuredApartmentTest, StubHoldsItsOwnReferenceAndForwardsTheSinkCalls) {
    RecordingSink sink;
    com_ptr<IUnknown> stub;
    ASSERT_EQ(apartment->CreateObjectStub(&sink, stub.put()), S_OK);
    ASSERT_TRUE(stub);
    EXPECT_GE(sink.refs, 2u);

    com_ptr<IWbemObjectSink> stubSink;
    ASSERT_EQ(stub->QueryInterface(IID_IWbemObjectSink, stubSink.put_void()), S_OK);
    EXPECT_NE(static_cast<void*>(stubSink.get()), static_cast<void*>(&sink)) << "the stub's own interface";

    EXPECT_EQ(stubSink->Indicate(0, nullptr), WBEM_S_NO_ERROR);
    EXPECT_EQ(stubSink->SetStatus(WBEM_STATUS_PROGRESS, S_OK, nullptr, nullptr), WBEM_S_NO_ERROR);
    EXPECT_EQ(sink.IndicateCalls(), 1);
    ASSERT_EQ(sink.Statuses().size(), 1u);
    EXPECT_EQ(sink.Statuses()[0].first, WBEM_STATUS_PROGRESS);

    stubSink.reset();
    stub.reset();
    EXPECT_EQ(sink.refs, 1u) << "releasing the stub releases the object";
}

TEST_F(UnsecuredApartmentTest, StubOfAnObjectThatIsNoSinkHasNoSinkInterface) {
    struct PlainObject : IUnknown {
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
            *object = IsEqualGUID(riid, IID_IUnknown) ? this : nullptr;
            if (*object == nullptr) {
                return E_NOINTERFACE;
            }
            AddRef();
            return S_OK;
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
        ULONG STDMETHODCALLTYPE Release() override { return --refs; }
        std::atomic<ULONG> refs{1};
    } plain;
    com_ptr<IUnknown> stub;
    ASSERT_EQ(apartment->CreateObjectStub(&plain, stub.put()), S_OK);
    com_ptr<IWbemObjectSink> stubSink;
    EXPECT_EQ(stub->QueryInterface(IID_IWbemObjectSink, stubSink.put_void()), E_NOINTERFACE);
    EXPECT_FALSE(stubSink);
    stub.reset();
    EXPECT_EQ(plain.refs, 1u);
    EXPECT_EQ(apartment->CreateObjectStub(nullptr, stub.put()), E_INVALIDARG);
}

}  // namespace
