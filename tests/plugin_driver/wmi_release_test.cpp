// ExitDriver releases the WMI connection and subscription on the host's
// thread: at unload the shared context must make no COM call (on Windows it
// runs under the loader lock, and the WMI objects are proxies to another
// process). A later session connects again.
#include "driver_test_support.h"

#include <context/status_context.h>
#include <driver/entry_points.h>

#if defined(__linux__)
#include <platform/com_diagnostics.h>

#include <cstdlib>
#endif

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

namespace {

void RunOnce(const test::TempFile& file) {
    ASSERT_EQ(InitDriver(0, file.WideFolder().c_str(), 0), S_OK);
    ASSERT_EQ(InitHardware(file.Wide().c_str(), 0), S_OK);
    PrepareAcquisition(0);
    StartAcquisition(0);
    EXPECT_NE(CStatusContext::GetInstance()->wbemServices, nullptr) << "a run with a process module connects";
    StopAcquisition(0);
    FinishAcquisition(0);
    ASSERT_EQ(ExitDriver(0), S_OK);
}

TEST(ExitDriver, ReleasesTheWmiObjectsAndALaterSessionConnectsAgain) {
    const std::string processModule = test::Module(
        512, test::Channel(513, 2, 1), test::ModuleOptions().Parameters(test::ProcessName("status-none")));
    test::TempFile file(
        test::Configuration(test::System(test::Module(256, test::Channel(257, 1, 1)) + processModule)));
    CStatusContext* const context = CStatusContext::GetInstance();
    for (int session = 0; session < 2; ++session) {
        SCOPED_TRACE(session == 0 ? "first session" : "second session");
        RunOnce(file);
        EXPECT_EQ(context->wbemServices, nullptr);
        EXPECT_EQ(context->wbemLocator, nullptr);
        EXPECT_EQ(context->stubSink, nullptr);
        EXPECT_EQ(context->eventSink, nullptr);
        EXPECT_EQ(context->unsecuredApartment, nullptr);
    }
}

#if defined(__linux__)
// An unload that ends the process (DllMain's reserved pointer set) frees
// nothing: the other threads are gone, and a lock one of them held would never
// be released. Seen in a child process, as the mark lasts for the process.
int ReleasedAfterProcessTermination() {
    auto context = CStatusContext::CreateUnshared();
    const long connected = platform::diagnostics::LiveComObjects();
    DllMain(nullptr, DLL_PROCESS_DETACH, reinterpret_cast<LPVOID>(1));
    context.reset();
    return connected > 0 && platform::diagnostics::LiveComObjects() == connected ? 0 : 1;
}

TEST(DllMain, AnUnloadThatEndsTheProcessLeavesTheContextsObjectsAlone) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(ReleasedAfterProcessTermination()), ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
