// The entry points' own results: opening and closing the host library, the
// data callback, and the requests that the driver refuses.
#include "driver_test_support.h"

#include <modules/data_delivery.h>
#include <driver/entry_points.h>
#include <driver/status_configuration.h>
#include <rix/result_codes.h>

namespace {

using test::TraceRecorder;

TEST(InitDriver, RefusesAPathTheLibraryRejectsAndTracesNothing) {
    TraceRecorder trace;
    const platform::WideString missing = WSTR("/nonexistent/status-driver-test/folder");
    EXPECT_EQ(InitDriver(0, missing.c_str(), 0), static_cast<HRESULT>(0x80004005u));
    EXPECT_EQ(InitDriver(0, WSTR(""), 0), E_FAIL);
    EXPECT_EQ(InitDriver(0, nullptr, 0), E_FAIL);
    EXPECT_TRUE(trace.Lines().empty());
}

TEST(InitDriver, AnnouncesTheVersionOnceAndExitDriverPassesOnExitLibrary) {
    test::TempFile folder("");
    TraceRecorder trace;
    ASSERT_EQ(InitDriver(7, folder.WideFolder().c_str(), 9), S_OK);
    const std::vector<test::TraceLine> lines = trace.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, rix::TraceLevel::Information);
    EXPECT_EQ(lines[0].source, "Status");
    EXPECT_EQ(lines[0].text, "Version: 01.00.00.50700");

    EXPECT_EQ(ExitDriver(0), S_OK);
    // A stray exit: the library's own failure comes back unchanged.
    EXPECT_EQ(ExitDriver(0), RIX_E_NOT_INITIALIZED);
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

TEST(DllMain, RecordsTheModuleHandleAtProcessAttachOnlyAndAlwaysSucceeds) {
    auto* attached = reinterpret_cast<HINSTANCE>(0x10000);
    auto* other = reinterpret_cast<HINSTANCE>(0x20000);
    EXPECT_EQ(DllMain(attached, DLL_PROCESS_ATTACH, nullptr), TRUE);
    EXPECT_EQ(PluginModuleHandle(), attached);
    for (DWORD reason :
         {DWORD{DLL_THREAD_ATTACH}, DWORD{DLL_THREAD_DETACH}, DWORD{DLL_PROCESS_DETACH}, DWORD{7}}) {
        EXPECT_EQ(DllMain(other, reason, nullptr), TRUE) << "reason " << reason;
        EXPECT_EQ(PluginModuleHandle(), attached) << "reason " << reason;
    }
}

TEST(RefusedRequests, PacketAndCommandRequestsFailWhateverTheirArguments) {
    const DWORD arguments[][5] = {{0, 0, 0, 0, 0}, {1, 2, 3, 4, 5}, {0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0, 1}};
    for (const auto& a : arguments) {
        EXPECT_EQ(GetPacketValue(a[0], a[1], a[2], a[3]), static_cast<HRESULT>(0x80004005u));
        EXPECT_EQ(ExecuteCommand(a[0], a[1], a[2], a[3]), E_FAIL);
        EXPECT_EQ(SetPacketValue(a[0], a[1], a[2], a[3], a[4]), E_FAIL);
    }
}

TEST(AcquisitionEntryPoints, OnAnEmptyTreeReturnZeroAndDoNothing) {
    ConfigurationRoot().Clear();
    test::SampleLog::Instance().Reset();
    SetCallbacks(&test::SampleLog::Callback, 0, 0, 0);
    EXPECT_EQ(PrepareAcquisition(0), S_OK);
    EXPECT_EQ(StartAcquisition(0), S_OK);
    EXPECT_EQ(StopAcquisition(0), S_OK);
    EXPECT_EQ(FinishAcquisition(0), S_OK);
    EXPECT_EQ(ConfigurationRoot().GetChildNodeCount(), 0);
    EXPECT_EQ(test::SampleLog::Instance().Count(), 0u);
    SetCallbacks(nullptr, 0, 0, 0);
}

namespace second {
std::atomic<int> calls{0};
LONG Callback(DWORD, DWORD, const LONGLONG*, DWORD, const void*) {
    ++calls;
    return 0;
}
}  // namespace second

TEST(SetCallbacks, ALaterCallbackReplacesTheEarlierOneAndNullDropsValues) {
    const LONGLONG stamp = 1234;
    const BYTE value = 42;
    test::SampleLog::Instance().Reset({{5, 1}});
    second::calls = 0;

    EXPECT_EQ(SetCallbacks(&test::SampleLog::Callback, 1, 2, 3), S_OK);
    DeliverSample(5, &stamp, &value);
    ASSERT_EQ(test::SampleLog::Instance().Count(), 1u);
    const test::Sample sample = test::SampleLog::Instance().Samples()[0];
    EXPECT_EQ(sample.channelId, 5u);
    EXPECT_EQ(sample.sampleCount, 1u);
    EXPECT_EQ(sample.timeStamp, 1234);
    EXPECT_EQ(sample.reserved, 0u);
    EXPECT_EQ(sample.value, std::vector<unsigned char>{42});

    EXPECT_EQ(SetCallbacks(&second::Callback, 0, 0, 0), S_OK);
    EXPECT_EQ(GetDataCallback(), &second::Callback);
    DeliverSample(5, &stamp, &value);
    EXPECT_EQ(second::calls.load(), 1);
    EXPECT_EQ(test::SampleLog::Instance().Count(), 1u);

    EXPECT_EQ(SetCallbacks(nullptr, 0, 0, 0), S_OK);
    DeliverSample(5, &stamp, &value);  // dropped, nothing is called
    EXPECT_EQ(second::calls.load(), 1);
}

TEST(ExitDriver, EndsARunThatWasNeverStoppedBeforeItDropsTheTree) {
    test::TempFile file(test::Configuration(test::System(test::Module(256, test::Channel(257, 1, 10)))));
    test::SampleLog::Instance().Reset({{1, 1}});
    ASSERT_EQ(InitDriver(0, file.WideFolder().c_str(), 0), S_OK);
    SetCallbacks(&test::SampleLog::Callback, 0, 0, 0);
    ASSERT_EQ(InitHardware(file.Wide().c_str(), 0), S_OK);
    PrepareAcquisition(0);
    StartAcquisition(0);
    // A reload under a running thread ends the run first ...
    ASSERT_EQ(InitHardware(file.Wide().c_str(), 0), S_OK);
    EXPECT_EQ(test::SampleLog::Instance().Count(), 1u) << "the run ended after its first tick";
    PrepareAcquisition(0);
    StartAcquisition(0);
    // ... and so does an exit: no thread is left ticking on destroyed nodes.
    EXPECT_EQ(ExitDriver(0), S_OK);
    EXPECT_EQ(ConfigurationRoot().GetChildNodeCount(), 0);
    const size_t delivered = test::SampleLog::Instance().Count();
    EXPECT_EQ(delivered, 2u);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(test::SampleLog::Instance().Count(), delivered);
    SetCallbacks(nullptr, 0, 0, 0);
}

}  // namespace
