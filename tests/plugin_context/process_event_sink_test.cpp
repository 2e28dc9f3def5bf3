// The WMI event sink: its COM identity and counting, how it reads process
// names out of event batches, and its status lines on standard output.
#include "com_test_support.h"

#include <context/status_context.h>
#include <context/status_process_event.h>

#include <cstring>
#include <string>

namespace {

class ProcessEventSink : public ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        context = CStatusContext::CreateUnshared();
        sink = new StatusProcessEvent(context.get());
        sink->AddRef();
    }
    void TearDown() override {
        EXPECT_EQ(sink->Release(), 0u);
        context.reset();
        ComTest::TearDown();
    }
    void Watch(const char16_t* name, std::atomic<bool>& flag) {
        context->AddWatch(new ProcessWatchEntry{name, &flag});
    }
    // An event whose TargetInstance is a process of `name`.
    static platform::com_ptr<fake::ClassObject> EventFor(const std::u16string& name) {
        auto process = platform::com_ptr<fake::ClassObject>::attach(new fake::ClassObject());
        process->SetText(u"Name", name);
        auto event = platform::com_ptr<fake::ClassObject>::attach(new fake::ClassObject());
        event->SetObject(u"TargetInstance", static_cast<IWbemClassObject*>(process.get()));
        return event;
    }

    std::unique_ptr<CStatusContext, StatusContextDeleter> context;
    StatusProcessEvent* sink = nullptr;
};

TEST_F(ProcessEventSink, StartsWithNoReferencesAndCountsThem) {
    StatusProcessEvent* fresh = new StatusProcessEvent(context.get());
    EXPECT_EQ(fresh->refCount, 0);
    EXPECT_EQ(fresh->AddRef(), 1u);
    EXPECT_EQ(fresh->AddRef(), 2u);
    EXPECT_EQ(fresh->Release(), 1u);
    EXPECT_EQ(fresh->Release(), 0u);  // deleted here (AddressSanitizer sees any later use)
}

TEST_F(ProcessEventSink, AnswersItsOwnInterfacesOnly) {
    struct Case {
        const IID* iid;
        HRESULT result;
    };
    IID almostSink = IID_IWbemObjectSink;
    almostSink.Data4[7] ^= 0x01;  // differs in the last byte only
    const Case cases[] = {{&IID_IUnknown, S_OK},
                          {&IID_IWbemObjectSink, S_OK},
                          {&IID_IWbemClassObject, E_NOINTERFACE},
                          {&almostSink, E_NOINTERFACE}};
    for (const Case& c : cases) {
        void* object = reinterpret_cast<void*>(0x1);
        const LONG before = sink->refCount;
        EXPECT_EQ(sink->QueryInterface(*c.iid, &object), c.result);
        if (c.result == S_OK) {
            EXPECT_EQ(object, static_cast<IWbemObjectSink*>(sink));
            EXPECT_EQ(sink->refCount, before + 1);
            sink->Release();
        } else {
            EXPECT_EQ(object, nullptr);
            EXPECT_EQ(sink->refCount, before);
        }
    }
}

TEST_F(ProcessEventSink, CountsOfZeroOrBelowReadNothing) {
    std::atomic<bool> flag{false};
    Watch(u"quendra.exe", flag);
    auto event = EventFor(u"quendra.exe");
    IWbemClassObject* batch[] = {event.get()};
    EXPECT_EQ(sink->Indicate(0, batch), WBEM_S_NO_ERROR);
    EXPECT_EQ(sink->Indicate(-1, batch), WBEM_S_NO_ERROR);
    EXPECT_EQ(event->GetCalls(), 0);
    EXPECT_FALSE(flag.load());
}

TEST_F(ProcessEventSink, ReportsEveryReadableEventAndSkipsTheOthers) {
    std::atomic<bool> first{false}, skipped{false}, third{false};
    Watch(u"first.exe", first);
    Watch(u"second.exe", skipped);
    Watch(u"third.exe", third);

    auto event1 = EventFor(u"first.exe");
    auto process2 = platform::com_ptr<fake::ClassObject>::attach(new fake::ClassObject());
    process2->SetText(u"Name", u"second.exe");
    auto event2 = platform::com_ptr<fake::ClassObject>::attach(new fake::ClassObject());
    event2->SetObject(u"Instance", static_cast<IWbemClassObject*>(process2.get()));  // no TargetInstance
    auto event3 = EventFor(u"third.exe");
    IWbemClassObject* batch[] = {event1.get(), event2.get(), event3.get()};

    EXPECT_EQ(sink->Indicate(3, batch), WBEM_S_NO_ERROR);
    EXPECT_TRUE(first.load());
    EXPECT_FALSE(skipped.load());
    EXPECT_TRUE(third.load());
    // The batch stays the caller's: every reference the sink took is given back.
    EXPECT_EQ(event1->References(), 1);
    EXPECT_EQ(event3->References(), 1);
}

TEST_F(ProcessEventSink, PassesOnTheProcessIdAndAsksForAFullScanWithoutOne) {
    std::atomic<bool> flag{false};
    ProcessWatchRequests requests;
    context->AddWatch(new ProcessWatchEntry{u"app.exe", &flag, &requests});

    auto process = platform::com_ptr<fake::ClassObject>::attach(new fake::ClassObject());
    process->SetText(u"Name", u"app.exe");
    process->SetInteger(u"ProcessId", 4242);
    auto withId = platform::com_ptr<fake::ClassObject>::attach(new fake::ClassObject());
    withId->SetObject(u"TargetInstance", static_cast<IWbemClassObject*>(process.get()));
    IWbemClassObject* batch[] = {withId.get()};
    EXPECT_EQ(sink->Indicate(1, batch), WBEM_S_NO_ERROR);
    EXPECT_TRUE(flag.load());
    EXPECT_EQ(requests.processIds, std::vector<DWORD>{4242});
    EXPECT_FALSE(requests.fullScan);

    // An id that is missing or not a number.
    auto textId = platform::com_ptr<fake::ClassObject>::attach(new fake::ClassObject());
    textId->SetText(u"Name", u"app.exe");
    textId->SetText(u"ProcessId", u"4243");
    auto withTextId = platform::com_ptr<fake::ClassObject>::attach(new fake::ClassObject());
    withTextId->SetObject(u"TargetInstance", static_cast<IWbemClassObject*>(textId.get()));
    auto withoutId = EventFor(u"app.exe");
    for (IWbemClassObject* event : {static_cast<IWbemClassObject*>(withoutId.get()),
                                    static_cast<IWbemClassObject*>(withTextId.get())}) {
        requests = ProcessWatchRequests{};
        EXPECT_EQ(sink->Indicate(1, &event), WBEM_S_NO_ERROR);
        EXPECT_TRUE(requests.fullScan);
        EXPECT_TRUE(requests.processIds.empty());
    }
}

TEST_F(ProcessEventSink, AnEventWithoutAUsableProcessNameReportsNothing) {
    std::atomic<bool> flag{false};
    Watch(u"", flag);  // would match an empty text
    Watch(u"42", flag);

    auto plain = platform::com_ptr<fake::PlainObject>::attach(new fake::PlainObject());
    auto numericName = platform::com_ptr<fake::ClassObject>::attach(new fake::ClassObject());
    numericName->SetInteger(u"Name", 42);
    auto nullName = platform::com_ptr<fake::ClassObject>::attach(new fake::ClassObject());
    nullName->SetNull(u"Name");
    auto noName = platform::com_ptr<fake::ClassObject>::attach(new fake::ClassObject());

    auto targetIsText = platform::com_ptr<fake::ClassObject>::attach(new fake::ClassObject());
    targetIsText->SetText(u"TargetInstance", u"42");
    auto targetIsPlain = platform::com_ptr<fake::ClassObject>::attach(new fake::ClassObject());
    targetIsPlain->SetObject(u"TargetInstance", plain.get());
    auto numeric = platform::com_ptr<fake::ClassObject>::attach(new fake::ClassObject());
    numeric->SetObject(u"TargetInstance", static_cast<IWbemClassObject*>(numericName.get()));
    auto null = platform::com_ptr<fake::ClassObject>::attach(new fake::ClassObject());
    null->SetObject(u"TargetInstance", static_cast<IWbemClassObject*>(nullName.get()));
    auto missing = platform::com_ptr<fake::ClassObject>::attach(new fake::ClassObject());
    missing->SetObject(u"TargetInstance", static_cast<IWbemClassObject*>(noName.get()));

    IWbemClassObject* batch[] = {targetIsText.get(), targetIsPlain.get(), numeric.get(), null.get(),
                                 missing.get()};
    EXPECT_EQ(sink->Indicate(5, batch), WBEM_S_NO_ERROR);
    EXPECT_FALSE(flag.load());
    EXPECT_EQ(plain->References(), 2) << "the test's reference and the event's";
    EXPECT_EQ(numericName->References(), 2);
    EXPECT_EQ(numericName->GetCalls(), 1);
}

TEST_F(ProcessEventSink, WritesOneLinePerCompletionOrProgressReport) {
    struct Case {
        LONG flags;
        HRESULT result;
        const char* output;
    };
    const Case cases[] = {
        {WBEM_STATUS_COMPLETE, S_OK, "Call complete. hResult = 0x0\n"},
        {WBEM_STATUS_COMPLETE, WBEM_E_CALL_CANCELLED, "Call complete. hResult = 0x80041032\n"},
        {WBEM_STATUS_COMPLETE, 0x1A, "Call complete. hResult = 0x1A\n"},
        {WBEM_STATUS_PROGRESS, S_OK, "Call in progress.\n"},
        {WBEM_STATUS_REQUIREMENTS, S_OK, ""},
        {7, E_FAIL, ""},
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStdout();
        const HRESULT returned = sink->SetStatus(c.flags, c.result, nullptr, nullptr);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.output) << "flags " << c.flags;
        EXPECT_EQ(returned, WBEM_S_NO_ERROR);
    }
}

}  // namespace
