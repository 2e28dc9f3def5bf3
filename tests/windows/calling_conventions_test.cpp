// The calling conventions across the plug-in's boundary, on the 32-bit
// Windows image: every exported entry point is stdcall (the callee pops its
// arguments), and the plug-in calls the host's data callback as cdecl (the
// caller pops them). A mismatch moves the stack pointer by the arguments'
// size at each call.
#include <run/plugin_library.h>
#include <test_support/temp_folder.h>

#include <os/tool_os.h>
#include <platform/text.h>
#include <test_support/configuration_xml.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

// Calls the stdcall function `function` with `argumentBytes` bytes of zeroed
// arguments and returns how far the stack pointer moved across the call: 0
// when the callee popped exactly its arguments.
extern "C" int __cdecl StackDriftAcrossStdcall(void* function, int argumentBytes);
asm(R"(
    .text
    .globl _StackDriftAcrossStdcall
_StackDriftAcrossStdcall:
    pushl %ebp
    movl %esp, %ebp
    pushl %esi
    pushl %edi
    movl %esp, %esi
    movl 12(%ebp), %ecx
    subl %ecx, %esp
    movl %esp, %edi
    xorl %eax, %eax
    cld
    rep stosb
    call *8(%ebp)
    movl %esp, %eax
    subl %esi, %eax
    movl %esi, %esp
    popl %edi
    popl %esi
    popl %ebp
    ret
)");

namespace {

const std::string kPluginPath = std::string(STATUS_BIN_DIR) + "/" + status_host::os::kPluginFileName;

struct EntryPoint {
    const char* name;
    int argumentBytes;
};

// All zero arguments are harmless for each: null paths and callbacks are
// refused, the acquisition entry points act on an empty tree.
const EntryPoint kEntryPoints[] = {
    {"InitDriver", 12},      {"ExitDriver", 4},      {"SetCallbacks", 16},     {"DetectHardware", 8},
    {"ResetHardware", 8},    {"SyncHardware", 8},    {"InitHardware", 8},      {"PrepareAcquisition", 4},
    {"StartAcquisition", 4}, {"StopAcquisition", 4}, {"FinishAcquisition", 4}, {"GetPacketValue", 16},
    {"ExecuteCommand", 16},  {"SetPacketValue", 20},
};

TEST(CallingConventions, EveryEntryPointPopsItsOwnArgumentsCallAfterCall) {
    std::string error;
    auto library = status_host::PluginLibrary::Open(kPluginPath, error);
    ASSERT_TRUE(library) << error;
    for (const EntryPoint& entry : kEntryPoints) {
        void* function = library->Symbol(entry.name);
        ASSERT_NE(function, nullptr) << entry.name;
        for (int call = 0; call < 1000; ++call) {
            ASSERT_EQ(StackDriftAcrossStdcall(function, entry.argumentBytes), 0)
                << entry.name << " left the stack moved at call " << call;
        }
    }
    EXPECT_TRUE(library->Close(error)) << error;
}

// The frame address of every delivery, by channel. Each channel's value is
// delivered from the same place on every tick, so its frame must not move:
// a callee that the plug-in took for stdcall would shift it at each call.
std::mutex framesMutex;
std::map<DWORD, std::vector<uintptr_t>> framesByChannel;

LONG __cdecl RecordFrame(DWORD channelId, DWORD, const LONGLONG*, DWORD, const void*) {
    const auto frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    std::lock_guard<std::mutex> lock(framesMutex);
    framesByChannel[channelId].push_back(frame);
    return 0;
}

size_t DeliveriesOf(DWORD channelId) {
    std::lock_guard<std::mutex> lock(framesMutex);
    return framesByChannel[channelId].size();
}

TEST(CallingConventions, TheDataCallbackIsCalledWithTheCConvention) {
    using test_support::Channel;
    using test_support::Configuration;
    using test_support::Module;
    using test_support::System;
    test_support::TempFile file(
        Configuration(System(Module(256, Channel(257, 1, 100) + Channel(259, 2, 100)))));
    std::string error;
    auto library = status_host::PluginLibrary::Open(kPluginPath, error);
    ASSERT_TRUE(library) << error;
    const status_host::PluginEntryPoints& entry = library->Entry();
    ASSERT_EQ(entry.InitDriver(0, file.WideFolder().c_str(), 0), S_OK);
    ASSERT_EQ(entry.SetCallbacks(&RecordFrame, 0, 0, 0), S_OK);
    ASSERT_EQ(entry.InitHardware(file.Wide().c_str(), 0), S_OK);
    entry.PrepareAcquisition(0);
    entry.StartAcquisition(0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((DeliveriesOf(1) < 50 || DeliveriesOf(2) < 50) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    entry.StopAcquisition(0);
    entry.FinishAcquisition(0);
    entry.SetCallbacks(nullptr, 0, 0, 0);
    entry.ExitDriver(0);
    EXPECT_TRUE(library->Close(error)) << error;

    std::lock_guard<std::mutex> lock(framesMutex);
    for (DWORD channel : {DWORD{1}, DWORD{2}}) {
        const std::vector<uintptr_t>& frames = framesByChannel[channel];
        ASSERT_GE(frames.size(), 50u) << "channel " << channel;
        for (size_t i = 1; i < frames.size(); ++i) {
            ASSERT_EQ(frames[i], frames[0]) << "channel " << channel << ", delivery " << i;
        }
    }
}

}  // namespace
