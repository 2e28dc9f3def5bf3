// The process-event subscription against a fake WMI: what is registered, each
// failure path back to no subscription, sharing between users, and events
// travelling from WMI through the stub to the watch list.
#include "com_test_support.h"

#include <context/status_context.h>
#include <platform/com_diagnostics.h>

#include <gmock/gmock.h>

#include <string>

using ::testing::HasSubstr;

namespace {

const std::u16string kCreationQuery =
    u"SELECT * FROM __InstanceCreationEvent WITHIN 1 WHERE TargetInstance ISA 'Win32_Process'";
const std::u16string kDeletionQuery =
    u"SELECT * FROM __InstanceDeletionEvent WITHIN 1 WHERE TargetInstance ISA 'Win32_Process'";

class ProcessWatch : public ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        liveComObjectsBefore = platform::diagnostics::LiveComObjects();
        services = platform::com_ptr<fake::Services>::attach(new fake::Services());
        wmi = std::make_unique<fake::ScopedWmi>(services.get());
        context = CStatusContext::CreateUnshared();
        ASSERT_NE(context->wbemServices, nullptr);
    }
    void TearDown() override {
        context.reset();
        wmi.reset();
        services.reset();
        EXPECT_EQ(platform::diagnostics::LiveComObjects(), liveComObjectsBefore)
            << "the unsecured apartment or a stub was not released";
        ComTest::TearDown();
    }
    void ExpectIdle() {
        EXPECT_EQ(context->unsecuredApartment, nullptr);
        EXPECT_EQ(context->eventSink, nullptr);
        EXPECT_EQ(context->stubObject, nullptr);
        EXPECT_EQ(context->stubSink, nullptr);
    }
    // An event whose TargetInstance is a process of `name`.
    static platform::com_ptr<fake::ClassObject> EventFor(const std::u16string& name) {
        auto process = platform::com_ptr<fake::ClassObject>::attach(new fake::ClassObject());
        process->SetText(u"Name", name);
        auto event = platform::com_ptr<fake::ClassObject>::attach(new fake::ClassObject());
        event->SetObject(u"TargetInstance", static_cast<IWbemClassObject*>(process.get()));
        return event;
    }

    long liveComObjectsBefore = 0;
    platform::com_ptr<fake::Services> services;
    std::unique_ptr<fake::ScopedWmi> wmi;
    std::unique_ptr<CStatusContext, StatusContextDeleter> context;
};

TEST_F(ProcessWatch, RegistersBothQueriesWithTheStubAndCancelsThemOnStop) {
    ASSERT_EQ(context->StartProcessWatch(), S_OK);
    EXPECT_NE(context->unsecuredApartment, nullptr);
    EXPECT_NE(context->eventSink, nullptr);
    EXPECT_NE(context->stubObject, nullptr);
    ASSERT_NE(context->stubSink, nullptr);
    EXPECT_NE(static_cast<void*>(context->stubSink), static_cast<void*>(context->eventSink))
        << "WMI must call the stub, not the sink itself";

    const std::vector<fake::Registration> registered = services->Registrations();
    ASSERT_EQ(registered.size(), 2u);
    EXPECT_EQ(registered[0].query, kCreationQuery);
    EXPECT_EQ(registered[1].query, kDeletionQuery);
    for (const fake::Registration& registration : registered) {
        EXPECT_EQ(registration.language, u"WQL");
        EXPECT_EQ(registration.flags, WBEM_FLAG_SEND_STATUS);
        EXPECT_EQ(registration.handler, context->stubSink);
    }

    IWbemObjectSink* handler = context->stubSink;
    services->cancelResult = WBEM_S_FALSE;  // a distinctive success, passed on as it is
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(context->StopProcessWatch(), WBEM_S_FALSE);
    const std::string output = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(services->Cancelled().size(), 1u);
    EXPECT_EQ(services->Cancelled()[0], handler);
    EXPECT_THAT(output, HasSubstr("Call complete. hResult = 0x80041032\n"))
        << "the cancellation's completion reaches the sink through the stub";
    ExpectIdle();

    EXPECT_EQ(context->StopProcessWatch(), E_FAIL);
    EXPECT_EQ(services->CancelCalls(), 1);
}

TEST_F(ProcessWatch, EventsReachTheWatchListThroughTheStub) {
    std::atomic<bool> flag{false};
    std::atomic<bool> other{false};
    const char16_t* name = u"quendra.exe";
    const char16_t* otherName = u"other.exe";
    context->AddWatch(new ProcessWatchEntry{name, &flag});
    context->AddWatch(new ProcessWatchEntry{otherName, &other});
    ASSERT_EQ(context->StartProcessWatch(), S_OK);

    auto event = EventFor(u"quendra.exe");
    services->DeliverEvent(event.get());
    EXPECT_TRUE(flag.load());
    EXPECT_FALSE(other.load());

    ::testing::internal::CaptureStdout();
    context->StopProcessWatch();
    ::testing::internal::GetCapturedStdout();
}

struct FailureCase {
    const char* label;
    std::vector<HRESULT> queryResults;
    size_t queriesTried;
    int cancels;

    // Names the case in test listings instead of dumping its bytes.
    friend void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.label; }
};

class ProcessWatchFailure : public ProcessWatch, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ProcessWatchFailure, ReturnsToNoSubscription) {
    services->queryResults = GetParam().queryResults;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(context->StartProcessWatch(), E_FAIL);
    ::testing::internal::GetCapturedStdout();
    ExpectIdle();
    EXPECT_EQ(services->Registrations().size(), GetParam().queriesTried);
    EXPECT_EQ(services->CancelCalls(), GetParam().cancels);
    EXPECT_EQ(context->StopProcessWatch(), E_FAIL);
    EXPECT_EQ(services->CancelCalls(), GetParam().cancels);
}

INSTANTIATE_TEST_SUITE_P(
    Queries, ProcessWatchFailure,
    ::testing::Values(FailureCase{"CreationRefused", {WBEM_E_ACCESS_DENIED}, 1, 0},
                      FailureCase{"CreationAcceptedDeletionRefused", {S_OK, WBEM_E_INVALID_QUERY}, 2, 1}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.label); });

TEST_F(ProcessWatch, UnsecuredApartmentRefusedRegistersNothing) {
    auto refusing = platform::com_ptr<fake::Factory>::attach(new fake::Factory(nullptr, E_ACCESSDENIED));
    fake::ScopedClass registration(CLSID_UnsecuredApartment, static_cast<IClassFactory*>(refusing.get()),
                                   CLSCTX_LOCAL_SERVER);
    EXPECT_EQ(context->StartProcessWatch(), E_FAIL);
    ExpectIdle();
    EXPECT_TRUE(services->Registrations().empty());
}

TEST_F(ProcessWatch, AFailedCancellationIsReportedAndStillEndsTheSubscription) {
    ASSERT_EQ(context->StartProcessWatch(), S_OK);
    services->cancelResult = WBEM_E_FAILED;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(context->StopProcessWatch(), WBEM_E_FAILED);
    ::testing::internal::GetCapturedStdout();
    ExpectIdle();
}

TEST_F(ProcessWatch, SeveralUsersShareOneSubscriptionAndTheLastStopCancelsIt) {
    ASSERT_EQ(context->StartProcessWatch(), S_OK);
    IWbemObjectSink* handler = context->stubSink;
    ASSERT_EQ(context->StartProcessWatch(), S_OK);
    EXPECT_EQ(context->stubSink, handler);
    EXPECT_EQ(services->Registrations().size(), 2u) << "one pair of queries, not two";

    EXPECT_EQ(context->StopProcessWatch(), S_OK);
    EXPECT_EQ(services->CancelCalls(), 0);
    EXPECT_EQ(context->stubSink, handler);

    ::testing::internal::CaptureStdout();
    EXPECT_EQ(context->StopProcessWatch(), S_OK);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(services->CancelCalls(), 1);
    ExpectIdle();
    EXPECT_EQ(context->StopProcessWatch(), E_FAIL);
}

TEST_F(ProcessWatch, DestroyingTheContextCancelsAnActiveSubscription) {
    ASSERT_EQ(context->StartProcessWatch(), S_OK);
    IWbemObjectSink* handler = context->stubSink;
    ::testing::internal::CaptureStdout();
    context.reset();
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(services->Cancelled().size(), 1u);
    EXPECT_EQ(services->Cancelled()[0], handler);
}

TEST_F(ProcessWatch, WithoutAConnectionNothingIsCreated) {
    OnFreshThread([] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        auto unconnected = CStatusContext::CreateUnshared();
        EXPECT_EQ(unconnected->StartProcessWatch(), E_FAIL);
        EXPECT_EQ(unconnected->unsecuredApartment, nullptr);
        EXPECT_EQ(unconnected->eventSink, nullptr);
        EXPECT_EQ(unconnected->stubObject, nullptr);
        EXPECT_EQ(unconnected->stubSink, nullptr);
        EXPECT_EQ(unconnected->StopProcessWatch(), E_FAIL);
        unconnected.reset();
        CoUninitialize();
    });
}

}  // namespace
