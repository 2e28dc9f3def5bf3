// Unloading the built plug-in, which pins itself: a FreeLibrary while a run
// goes on returns at once and the run goes on, a load after it gets the same
// library, and load/run/unload cycles leave no handle behind beyond what
// Wine itself leaves for the same requests.
#include "open_handles.h"

#include <run/plugin_library.h>
#include <test_support/configuration_xml.h>
#include <test_support/temp_folder.h>

#include <os/tool_os.h>
#include <platform/windows_api.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

using status_host::PluginEntryPoints;
using status_host::PluginLibrary;

std::atomic<int> deliveries{0};

LONG __cdecl CountValue(DWORD, DWORD, const LONGLONG*, DWORD, const void*) {
    ++deliveries;
    return 0;
}

std::string PluginPath() {
    return std::string(STATUS_BIN_DIR) + "/" + status_host::os::kPluginFileName;
}

HMODULE LoadedPlugin() {
    return GetModuleHandleW(L"Status.Acquisition.dll");
}

// The system channels and a process module watching this test program, at 10 Hz.
std::string RunConfiguration() {
    using namespace test_support;
    return Configuration(
        System(Module(0x100, Channel(0x101, 1, 10)) +
               Module(0x200, Channel(0x203, 2, 10),
                      ModuleOptions().Rate(10).Parameters(ProcessName("test_windows.exe")))));
}

bool WaitForDeliveries(int count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (deliveries.load() < count) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void StartRun(const PluginEntryPoints& entry, const test_support::TempFile& file) {
    ASSERT_EQ(entry.InitDriver(0, file.WideFolder().c_str(), 0), S_OK);
    ASSERT_EQ(entry.SetCallbacks(&CountValue, 0, 0, 0), S_OK);
    ASSERT_EQ(entry.InitHardware(file.Wide().c_str(), 0), S_OK);
    ASSERT_EQ(entry.PrepareAcquisition(0), S_OK);
    ASSERT_EQ(entry.StartAcquisition(0), S_OK);
    ASSERT_TRUE(WaitForDeliveries(deliveries.load() + 2)) << "no values within 30 s";
}

void EndRun(const PluginEntryPoints& entry) {
    EXPECT_EQ(entry.StopAcquisition(0), S_OK);
    EXPECT_EQ(entry.FinishAcquisition(0), S_OK);
    EXPECT_EQ(entry.SetCallbacks(nullptr, 0, 0, 0), S_OK);
    EXPECT_EQ(entry.ExitDriver(0), S_OK);
}

DWORD WINAPI CloseLibrary(LPVOID library) {
    std::string error;
    return static_cast<PluginLibrary*>(library)->Close(error) ? 0 : 1;
}

TEST(Unload, FreeLibraryDuringARunReturnsAndTheRunEndsAfterALoadAgain) {
    const test_support::TempFile file(RunConfiguration());
    std::string error;
    auto library = PluginLibrary::Open(PluginPath(), error);
    ASSERT_TRUE(library) << error;
    StartRun(library->Entry(), file);

    // Unloaded on a thread of its own, so that a hang is a failure, not a stuck test.
    const HANDLE unloader = CreateThread(nullptr, 0, &CloseLibrary, library.get(), 0, nullptr);
    ASSERT_NE(unloader, nullptr);
    if (WaitForSingleObject(unloader, 20000) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "FreeLibrary during a run did not return within 20 s";
        std::fflush(stdout);
        TerminateProcess(GetCurrentProcess(), 1);  // the loader lock is held for good
    }
    CloseHandle(unloader);

    // The run goes on in the library, which stays loaded.
    EXPECT_NE(LoadedPlugin(), nullptr);
    EXPECT_TRUE(WaitForDeliveries(deliveries.load() + 2));

    // Loading it again gives the same library, whose run the host can end.
    auto again = PluginLibrary::Open(PluginPath(), error);
    ASSERT_TRUE(again) << error;
    EndRun(again->Entry());
    const int ended = deliveries.load();
    EXPECT_TRUE(again->Close(error)) << error;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(deliveries.load(), ended) << "values after StopAcquisition";
}

// Wine's own leak, measured without the plug-in: the request for the
// unsecured apartment's local server, made as the plug-in makes it once a
// run to subscribe to process events, `requests` times. In a 32-bit process
// of a 64-bit Wine prefix every request that finds no server registered
// leaves two handles to the machine's classes key behind (Wine 8.0; the
// 32-bit prefix leaves none).
test_windows::HandleKinds LeftByUnsecuredApartmentRequests(int requests) {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const test_windows::HandleKinds before = test_windows::OpenHandleKinds();
    for (int i = 0; i < requests; ++i) {
        IUnsecuredApartment* apartment = nullptr;
        if (SUCCEEDED(CoCreateInstance(CLSID_UnsecuredApartment, nullptr, CLSCTX_LOCAL_SERVER,
                                       IID_IUnsecuredApartment, reinterpret_cast<void**>(&apartment))) &&
            apartment != nullptr) {
            apartment->Release();
        }
    }
    const test_windows::HandleKinds after = test_windows::OpenHandleKinds();
    if (SUCCEEDED(com)) {
        CoUninitialize();
    }
    return test_windows::Excess(after, before);
}

TEST(Unload, LoadRunAndUnloadCyclesLeaveNoHandleBehind) {
    const test_support::TempFile file(RunConfiguration());
    const auto cycle = [&] {
        std::string error;
        auto library = PluginLibrary::Open(PluginPath(), error);
        ASSERT_TRUE(library) << error;
        StartRun(library->Entry(), file);
        EndRun(library->Entry());
        ASSERT_TRUE(library->Close(error)) << error;
    };
    // What the first loads create once (the system's COM and WMI state) is not a leak.
    for (int i = 0; i < 2; ++i) {
        cycle();
    }
    constexpr int kCycles = 30;
    const test_windows::HandleKinds wines = LeftByUnsecuredApartmentRequests(kCycles);
    // Every kind of handle is held to what Wine itself leaves for the same
    // requests: nothing in a 32-bit prefix, nothing of our own in either.
    const auto ourGrowthOverCycles = [&](test_windows::HandleKinds& grown) {
        const test_windows::HandleKinds before = test_windows::OpenHandleKinds();
        for (int i = 0; i < kCycles; ++i) {
            cycle();
            if (HasFatalFailure()) {
                return test_windows::HandleKinds{};
            }
        }
        grown = test_windows::Excess(test_windows::OpenHandleKinds(), before);
        return test_windows::Excess(grown, wines);
    };
    test_windows::HandleKinds grown;
    test_windows::HandleKinds ours = ourGrowthOverCycles(grown);
    if (!ours.empty() && !HasFatalFailure()) {
        // A kind can grow once by a handle or two while Wine's own threads
        // start at a moment that depends on the load (seen in a full run under
        // WOW64: an event and two mutexes). A leak grows with every cycle: it
        // shows again over a second round.
        std::printf("handles: %d cycles grew %s; a second round tells a leak from a one-off\n", kCycles,
                    test_windows::Describe(ours).c_str());
        ours = ourGrowthOverCycles(grown);
    }
    if (HasFatalFailure()) {
        return;
    }
    EXPECT_TRUE(ours.empty()) << kCycles << " cycles left " << test_windows::Describe(ours)
                              << " beyond what Wine leaves for as many requests without the plug-in ("
                              << test_windows::Describe(wines) << ")";
    std::printf("handles: %d cycles grew %s; %d requests without the plug-in grew %s\n", kCycles,
                test_windows::Describe(grown).c_str(), kCycles, test_windows::Describe(wines).c_str());
}

}  // namespace
