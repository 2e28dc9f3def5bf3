// Process names on Windows: the image path names a process whose modules
// cannot be listed, an event's name is matched as the module's list is
// (without regard to case), and a working set cut to 32 bits is no reading.
#include <context/process_base_name.h>
#include <context/status_context.h>
#include <platform/process_threads.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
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

bool RunsUnderWow64(HANDLE process) {
    BOOL wow64 = FALSE;
    return IsWow64Process(process, &wow64) && wow64;
}

// The name a new tool-help snapshot gives process `id`, or "" when it lists
// no such process.
std::wstring SnapshotName(DWORD id) {
    std::wstring name;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return name;
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == id) {
            name = entry.szExeFile;
            break;
        }
    }
    CloseHandle(snapshot);
    return name;
}

std::string Narrow(const WCHAR* text) {
    std::string narrow;
    for (; *text != 0; ++text) {
        narrow += *text < 0x80 ? static_cast<char>(*text) : '?';
    }
    return narrow;
}

// ./dev test runs the suite in a 32-bit and in a 64-bit Wine prefix.
TEST(ProcessNames, TheSuiteRunsInThePrefixItWasGiven) {
    const char* arch = std::getenv("STATUS_WINE_ARCH");
    if (arch == nullptr) {
        GTEST_SKIP() << "no prefix named (STATUS_WINE_ARCH)";
    }
    EXPECT_EQ(RunsUnderWow64(GetCurrentProcess()), std::string(arch) == "win64") << arch;
}

// On a 64-bit system the plug-in, a 32-bit image, names 64-bit processes as
// the tool-help snapshot does, whichever call gave the name.
TEST(ProcessNames, SixtyFourBitProcessesAreNamedAsTheSnapshotNamesThem) {
    if (!RunsUnderWow64(GetCurrentProcess())) {
        GTEST_SKIP() << "a 32-bit system: no 64-bit processes";
    }
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    int named = 0;
    int modulesRefused = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        // Wine lists a process that is still starting (its start.exe, say)
        // with no name yet: there is nothing to compare it with.
        if (entry.szExeFile[0] == 0) {
            continue;
        }
        const HANDLE process =
            OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, entry.th32ProcessID);
        if (process == nullptr) {
            continue;
        }
        if (!RunsUnderWow64(process)) {
            HMODULE module = nullptr;
            DWORD needed = 0;
            modulesRefused +=
                EnumProcessModulesEx(process, &module, sizeof(module), &needed, LIST_MODULES_ALL) ? 0 : 1;
            WCHAR name[MAX_PATH] = {};
            EXPECT_TRUE(ReadProcessBaseName(process, name)) << entry.th32ProcessID;
            // A process that Wine was still starting when the snapshot was
            // taken may carry its final name by now: a snapshot taken after the
            // read names it as the read did.
            const bool sameName = CompareStringOrdinal(name, -1, entry.szExeFile, -1, TRUE) == CSTR_EQUAL ||
                                  CompareStringOrdinal(name, -1, SnapshotName(entry.th32ProcessID).c_str(),
                                                       -1, TRUE) == CSTR_EQUAL;
            EXPECT_TRUE(sameName) << entry.th32ProcessID << ": read " << Narrow(name) << ", snapshot "
                                  << Narrow(entry.szExeFile);
            ++named;
        }
        CloseHandle(process);
    }
    CloseHandle(snapshot);
    EXPECT_GT(named, 0) << "no 64-bit process in the prefix";
    std::printf("%d 64-bit processes named, %d of them refused their module list\n", named, modulesRefused);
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
