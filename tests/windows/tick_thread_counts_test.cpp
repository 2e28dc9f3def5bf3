// The thread counts of a tick on Windows: the process modules of a system
// share one reading of the process table a tick, taken only when a
// thread-count channel samples in that tick, and each count is what a
// snapshot says, whether the list is read from NtQuerySystemInformation or,
// where that cannot be had, from tool-help snapshots. The readings are
// counted at this program's imports, which the plug-in's code linked into it
// calls: tool-help snapshots at CreateToolhelp32Snapshot, reads of the
// system's process list through what GetProcAddress gives for
// NtQuerySystemInformation.
#include <plugin_test_support/delivery_log.h>
#include <plugin_test_support/loaded_tree.h>
#include <test_support/configuration_xml.h>

#include <platform/windows_api.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using plugin_test_support::DeliveryLog;
using plugin_test_support::DwordOf;
using plugin_test_support::LoadedTree;
using test_support::Channel;
using test_support::Configuration;
using test_support::Module;
using test_support::ModuleOptions;
using test_support::ProcessName;
using test_support::System;

using SnapshotCall = HANDLE(WINAPI*)(DWORD, DWORD);
using LookupCall = FARPROC(WINAPI*)(HMODULE, LPCSTR);
using QueryCall = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);

constexpr ULONG kSystemProcessInformation = 5;

std::atomic<int> snapshotsTaken{0};
std::atomic<int> listsRead{0};
// Makes the lookup of NtQuerySystemInformation fail, as on a Windows without it.
std::atomic<bool> listUnavailable{false};
SnapshotCall realSnapshot = nullptr;
LookupCall realLookup = nullptr;
QueryCall realQuery = nullptr;

HANDLE WINAPI CountedSnapshot(DWORD flags, DWORD processId) {
    ++snapshotsTaken;
    return realSnapshot(flags, processId);
}

LONG WINAPI CountedQuery(ULONG kind, PVOID buffer, ULONG length, PULONG returned) {
    if (kind == kSystemProcessInformation) {
        ++listsRead;
    }
    return realQuery(kind, buffer, length, returned);
}

FARPROC WINAPI CountingLookup(HMODULE module, LPCSTR name) {
    const FARPROC found = realLookup(module, name);
    if (found != nullptr && HIWORD(reinterpret_cast<ULONG_PTR>(name)) != 0 &&
        std::strcmp(name, "NtQuerySystemInformation") == 0) {
        if (listUnavailable) {
            SetLastError(ERROR_PROC_NOT_FOUND);
            return nullptr;
        }
        realQuery = reinterpret_cast<QueryCall>(reinterpret_cast<void*>(found));
        return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&CountedQuery));
    }
    return found;
}

// The slot of this program's import `name`, or null.
ULONG_PTR* ImportSlot(const char* name) {
    auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* library = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         library->Name != 0; ++library) {
        const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + library->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
                continue;
            }
            const auto* byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), name) == 0) {
                return reinterpret_cast<ULONG_PTR*>(&slots->u1.Function);
            }
        }
    }
    return nullptr;
}

// Points one import of this program at a stand-in while the object lives;
// `real` gets the function it pointed at.
class Redirected {
public:
    template <typename Call>
    Redirected(const char* name, Call stand_in, Call& real) : slot_(ImportSlot(name)) {
        if (slot_ != nullptr) {
            old_ = *slot_;
            real = reinterpret_cast<Call>(old_);
            Write(reinterpret_cast<ULONG_PTR>(stand_in));
        }
    }
    ~Redirected() {
        if (slot_ != nullptr) {
            Write(old_);
        }
    }
    Redirected(const Redirected&) = delete;
    Redirected& operator=(const Redirected&) = delete;
    bool Installed() const { return slot_ != nullptr; }

private:
    void Write(ULONG_PTR value) {
        DWORD protection = 0;
        VirtualProtect(slot_, sizeof(*slot_), PAGE_READWRITE, &protection);
        *slot_ = value;
        VirtualProtect(slot_, sizeof(*slot_), protection, &protection);
    }
    ULONG_PTR* slot_;
    ULONG_PTR old_ = 0;
};

// Idle copies of Wine's cmd.exe, each waiting for input on a pipe; ended
// with the object.
class IdleCommands {
public:
    explicit IdleCommands(int count) {
        SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
        for (int i = 0; i < count; ++i) {
            HANDLE read = nullptr;
            HANDLE write = nullptr;
            if (!CreatePipe(&read, &write, &inherit, 0)) {
                return;
            }
            SetHandleInformation(write, HANDLE_FLAG_INHERIT, 0);
            STARTUPINFOW startup{};
            startup.cb = sizeof(startup);
            startup.dwFlags = STARTF_USESTDHANDLES;
            startup.hStdInput = read;
            PROCESS_INFORMATION created{};
            std::wstring command = L"cmd.exe";
            if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                               nullptr, &startup, &created)) {
                CloseHandle(created.hThread);
                processes_.push_back(created.hProcess);
                inputs_.push_back(write);
            } else {
                CloseHandle(write);
            }
            CloseHandle(read);
        }
    }
    ~IdleCommands() {
        for (HANDLE process : processes_) {
            TerminateProcess(process, 0);
            WaitForSingleObject(process, 10000);
            CloseHandle(process);
        }
        for (HANDLE input : inputs_) {
            CloseHandle(input);
        }
    }
    IdleCommands(const IdleCommands&) = delete;
    IdleCommands& operator=(const IdleCommands&) = delete;
    size_t Count() const { return processes_.size(); }

private:
    std::vector<HANDLE> processes_;
    std::vector<HANDLE> inputs_;
};

// Every process's thread count, from a snapshot of its own (taken outside
// the counted ticks).
std::map<DWORD, DWORD> ThreadsById() {
    std::map<DWORD, DWORD> threads;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        threads[entry.th32ProcessID] += entry.cntThreads;
    }
    CloseHandle(snapshot);
    return threads;
}

DWORD ListedThreads(CStatusModuleProcess& module, const std::map<DWORD, DWORD>& threads) {
    DWORD sum = 0;
    for (HANDLE process : module.processHandles) {
        const auto found = threads.find(GetProcessId(process));
        sum += found != threads.end() ? found->second : 0;
    }
    return sum;
}

std::string CommandModule(double rate, const std::string& channels) {
    return Module(0x200, channels, ModuleOptions().Rate(rate).Parameters(ProcessName("cmd.exe")));
}

struct Layout {
    const char* what;
    std::string modules;    // the process modules, after the general module
    WORD count;             // how many
    std::vector<int> each;  // readings of the table expected on the ticks 1, 2, 3, 4
};

TEST(TickThreadCounts, AllModulesOfASystemShareOneSnapshotATickAndOnlyWhenThreadsAreSampled) {
    const Redirected snapshots("CreateToolhelp32Snapshot", &CountedSnapshot, realSnapshot);
    const Redirected lookups("GetProcAddress", &CountingLookup, realLookup);
    ASSERT_TRUE(snapshots.Installed() && lookups.Installed()) << "an import is missing from this program";
    IdleCommands commands(4);
    ASSERT_EQ(commands.Count(), 4u);
    // Channel ids: 1x CPU load, 2x thread count, 3x memory.
    const Layout layouts[] = {
        {"three modules with thread counts at the base rate and one without",
         CommandModule(10, Channel(0x201, 11, 10) + Channel(0x203, 21, 10)) +
             CommandModule(10, Channel(0x203, 22, 10)) +
             CommandModule(10, Channel(0x201, 13, 10) + Channel(0x202, 33, 10)) +
             CommandModule(5, Channel(0x203, 24, 5)),
         4,
         {1, 1, 1, 1}},
        {"thread counts only in a module that samples every other tick",
         CommandModule(10, Channel(0x201, 11, 10) + Channel(0x202, 31, 10)) +
             CommandModule(5, Channel(0x203, 22, 5)),
         2,
         {1, 0, 1, 0}},
        {"no thread-count channel",
         CommandModule(10, Channel(0x201, 11, 10) + Channel(0x202, 31, 10)) +
             CommandModule(10, Channel(0x201, 12, 10)),
         2,
         {0, 0, 0, 0}},
    };
    // The process list where it can be had, else tool-help snapshots.
    for (const bool listRefused : {false, true}) {
        listUnavailable = listRefused;
        SCOPED_TRACE(listRefused ? "tool-help snapshots" : "the process list");
        std::atomic<int>& reads = listRefused ? snapshotsTaken : listsRead;
        std::atomic<int>& others = listRefused ? listsRead : snapshotsTaken;
        for (const Layout& layout : layouts) {
            SCOPED_TRACE(layout.what);
            LoadedTree tree(Configuration(System(Module(0x100, "") + layout.modules)));
            for (WORD i = 1; i <= layout.count; ++i) {
                ASSERT_EQ(tree.Process(i).Prepare(100), S_OK) << i;
                ASSERT_EQ(tree.Process(i).processHandles.size(), commands.Count()) << i;
            }
            DeliveryLog log{{11, 1}, {12, 1}, {13, 1}, {21, 4}, {22, 4}, {24, 4}, {31, 4}, {33, 4}};
            CStatusSystem& system = tree.System();
            for (int tick = 1; tick <= 4; ++tick) {
                SCOPED_TRACE(tick);
                log.Clear();
                const int before = reads.load();
                const int othersBefore = others.load();
                // One tick as the acquisition thread makes it.
                system.context->UpdateCpuTimes(system.cpuTimes);
                system.threadCounts.NewTick();
                for (WORD i = 1; i <= layout.count; ++i) {
                    tree.Process(i).Acquire(tick);
                }
                for (WORD i = 1; i <= layout.count; ++i) {
                    tree.Process(i).Refresh(TRUE);
                }
                EXPECT_EQ(reads.load() - before, layout.each[static_cast<size_t>(tick - 1)]);
                EXPECT_EQ(others.load(), othersBefore);
                // The idle commands' threads do not change: the tick's counts are
                // what a snapshot of one's own shows.
                const std::map<DWORD, DWORD> threads = ThreadsById();
                for (const DWORD channel : {21u, 22u, 24u}) {
                    for (const auto& delivery : log.Of(channel)) {
                        EXPECT_GE(DwordOf(delivery), commands.Count()) << channel;
                        EXPECT_EQ(DwordOf(delivery), ListedThreads(tree.Process(1), threads)) << channel;
                    }
                }
            }
        }
    }
    listUnavailable = false;
}

}  // namespace
