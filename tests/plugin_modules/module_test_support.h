// What the module tests share: configuration documents loaded into a real
// node tree, a recorder for the data callback, procfs fixture trees and child
// processes under names of their own.
#pragma once

#include <driver/status_configuration.h>
#include <driver/status_system.h>
#include <modules/status_module_general.h>
#include <modules/status_module_process.h>
#include <platform/text.h>
#include <rix/rix_api.h>
#include <test_support/configuration_xml.h>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace modtest {

inline platform::WideString W(const std::string& utf8) {
    return platform::WideFromUtf8(utf8);
}
inline std::string U8(const WCHAR* wide) {
    return platform::Utf8FromWide(wide);
}

// ---- configuration documents ----------------------------------------------

using test_support::Channel;
using test_support::Configuration;
using test_support::Module;
using test_support::ModuleOptions;
using test_support::Parameter;
using test_support::System;

// A folder of its own under the temporary folder, removed with its content.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A configuration loaded into the plug-in's own root class, so that systems,
// modules and channels come from the real factories.
class LoadedTree {
public:
    explicit LoadedTree(const std::string& document);
    ~LoadedTree();
    LoadedTree(const LoadedTree&) = delete;
    LoadedTree& operator=(const LoadedTree&) = delete;

    CStatusSystem& System(WORD index = 0);
    CStatusModuleGeneral& General(WORD system = 0);
    CStatusModuleProcess& Process(WORD module = 1, WORD system = 0);
    CStatusConfiguration& Root() { return root_; }

private:
    TempFolder folder_;
    CStatusConfiguration root_;
};

// ---- the data callback ---------------------------------------------------

struct Delivery {
    DWORD channelId = 0;
    DWORD sampleCount = 0;
    LONGLONG timeStamp = 0;
    DWORD reserved = 0;
    std::vector<unsigned char> value;  // as many bytes as declared for the id
};

// Records what the channels deliver while it exists; the value of each
// delivery is copied with the size that the test declared for its channel id.
class DeliveryLog {
public:
    explicit DeliveryLog(std::initializer_list<std::pair<const DWORD, size_t>> valueSizes);
    ~DeliveryLog();
    DeliveryLog(const DeliveryLog&) = delete;
    DeliveryLog& operator=(const DeliveryLog&) = delete;

    std::vector<Delivery> All();
    std::vector<Delivery> Of(DWORD channelId);
    void Clear();

private:
    static LONG Callback(DWORD channelId, DWORD sampleCount, const LONGLONG* timeStamp, DWORD reserved,
                         const void* value);
    std::mutex mutex_;
    std::map<DWORD, size_t> sizes_;
    std::vector<Delivery> deliveries_;
};

BYTE ByteOf(const Delivery& delivery);
DWORD DwordOf(const Delivery& delivery);

// ---- procfs fixtures ---------------------------------------------------------

struct FakeProcess {
    DWORD pid = 0;
    std::optional<std::string> exe = "/opt/fixture/fixture-app";  // nullopt: no exe link
    ULONGLONG utime = 0;                                          // clock ticks
    ULONGLONG stime = 0;
    DWORD threads = 1;
    ULONGLONG residentPages = 0;
    ULONGLONG startTime = 5000;
};

// A procfs tree in a temporary folder that the platform layer reads instead of
// /proc while the object exists.
class FixtureProcfs {
public:
    FixtureProcfs();
    ~FixtureProcfs();
    FixtureProcfs(const FixtureProcfs&) = delete;
    FixtureProcfs& operator=(const FixtureProcfs&) = delete;

    void Add(const FakeProcess& process);  // writes or replaces the entry
    void Remove(DWORD pid);
    // Points the platform layer at a folder that does not exist.
    void MakeUnreadable();
    const std::string& Root() const { return root_; }

private:
    std::string root_;
    std::optional<std::string> previous_;
};

// Clock ticks of procfs in the 100-ns units of process times.
ULONGLONG HundredNsPerTick();
size_t PageSize();

// ---- live processes ------------------------------------------------------------

// A copy of the test child under a unique file name, so that its processes
// and no others carry that name.
class ChildExecutable {
public:
    ChildExecutable();
    const std::string& Name() const { return name_; }
    const std::string& Path() const { return path_; }

private:
    TempFolder folder_;
    std::string name_;
    std::string path_;
};

// A running child; ended and reaped with the object.
class TestChild {
public:
    TestChild(const ChildExecutable& executable, int parkedThreads, bool spin);
    ~TestChild();
    TestChild(const TestChild&) = delete;
    TestChild& operator=(const TestChild&) = delete;
    pid_t Pid() const { return pid_; }
    void Stop();

private:
    pid_t pid_ = -1;
    int stdinWrite_ = -1;
};

// Live procfs figures of a process, read directly.
DWORD ProcfsThreadCount(pid_t pid);
ULONGLONG ProcfsCpuTicks(pid_t pid);  // utime + stime, clock ticks
ULONGLONG ProcfsResidentBytes(pid_t pid);
size_t ProcfsProcessCount();

// Calls `condition` until it holds or `limit` passes.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace modtest
