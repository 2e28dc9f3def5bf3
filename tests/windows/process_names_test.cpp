// Process names on Windows: the image path names a process whose modules
// cannot be listed, an event's name is matched as the module's list is
// (without regard to case), and a working set cut to 32 bits is no reading.
#include <context/process_base_name.h>
#include <context/status_context.h>
#include <platform/process_threads.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace {

using Text = std::basic_string<WCHAR>;

// As a 32-bit process sees the modules of a 64-bit one.
BOOL WINAPI ModulesOutOfReach(HANDLE, HMODULE*, DWORD, LPDWORD, DWORD) {
    SetLastError(ERROR_PARTIAL_COPY);
    return FALSE;
}

TEST(ProcessNames, AProcessWhoseModulesCannotBeListedIsNamedByItsImagePath) {
    const HANDLE self =
        OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, GetCurrentProcessId());
    ASSERT_NE(self, nullptr);
    WCHAR byModule[MAX_PATH] = {};
    WCHAR byPath[MAX_PATH] = {};
    const ProcessNamingCalls outOfReach{&ModulesOutOfReach, &GetModuleBaseNameW, &QueryFullProcessImageNameW};
    EXPECT_TRUE(ReadProcessBaseName(self, byModule));
    EXPECT_TRUE(ReadProcessBaseName(self, byPath, outOfReach));
    CloseHandle(self);
    EXPECT_TRUE(Text(byModule) == WSTR("test_windows.exe"));
    EXPECT_TRUE(Text(byPath) == Text(byModule));
}

TEST(ProcessNames, AnEventIsMatchedWithoutRegardToCaseAsTheListIs) {
    auto context = CStatusContext::CreateUnshared();
    const Text watched = WSTR("quendra.exe");
    std::atomic<bool> flagged{false};
    ASSERT_EQ(context->AddWatch(new ProcessWatchEntry{watched.c_str(), &flagged}), S_OK);
    context->NotifyProcessEvent(WSTR("Quendra.EXE"));
    EXPECT_TRUE(flagged.load());
    flagged = false;
    context->NotifyProcessEvent(WSTR("quendra.ex"));
    EXPECT_FALSE(flagged.load());
    context->ClearWatchList();
}

TEST(ProcessNames, AWorkingSetCutToTheLargestSizeIsNoReading) {
    static_assert(sizeof(SIZE_T) == 4, "the plug-in is a 32-bit image");
    EXPECT_FALSE(WorkingSetFits(0xFFFFFFFFu));
    EXPECT_TRUE(WorkingSetFits(0xFFFFF000u));
    EXPECT_TRUE(WorkingSetFits(0));
}

}  // namespace
