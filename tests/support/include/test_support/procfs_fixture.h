// Procfs fixture trees: a temporary folder laid out like /proc that a test
// fills with processes and system files, and a guard that points the platform
// layer at such a root (STATUS_PROCFS_ROOT) for the length of a test.
#pragma once

#include <test_support/scoped_env.h>
#include <test_support/temp_folder.h>

#include <platform/windows_api.h>

#include <optional>
#include <string>

namespace test_support {

// Points STATUS_PROCFS_ROOT at `root` and restores the previous value.
class ScopedProcfsRoot : public ScopedEnv {
public:
    explicit ScopedProcfsRoot(const std::string& root) : ScopedEnv("STATUS_PROCFS_ROOT", root) {}
};

// One process of a fixture tree; its stat, statm and exe link.
struct FakeProcess {
    DWORD pid = 0;
    std::optional<std::string> comm =
        std::nullopt;  // nullopt: the exe's base name (15 bytes), or "kthread" without one
    DWORD ppid = 1;
    ULONGLONG utime = 0;  // clock ticks
    ULONGLONG stime = 0;
    DWORD threads = 1;
    ULONGLONG startTime = 5000;
    char state = 'S';
    unsigned flags = 0x400000;                                    // stat field 9
    std::optional<std::string> exe = "/opt/fixture/fixture-app";  // nullopt: no exe link
    ULONGLONG residentPages = 0;
};

class FixtureProcfs {
public:
    FixtureProcfs() = default;
    FixtureProcfs(const FixtureProcfs&) = delete;
    FixtureProcfs& operator=(const FixtureProcfs&) = delete;

    std::string Root() const { return folder_.Path().string(); }

    // Writes or replaces <pid>/stat, <pid>/statm and <pid>/exe. A new process
    // appears whole; the files of a present one are each replaced atomically,
    // as the kernel presents them.
    void AddProcess(const FakeProcess& process);
    void RemoveProcess(DWORD pid);
    // Takes the exe link away, as from a process that is ending.
    void RemoveExe(DWORD pid);
    // Writes `content` to <root>/<relative> (atomically), creating folders.
    void WriteFile(const std::string& relative, const std::string& content);

    static std::string StatLine(const FakeProcess& process);

private:
    TempFolder folder_;
    unsigned staged_ = 0;
};

// A fixture tree that the platform layer reads instead of /proc while the
// object exists.
class ActiveFixtureProcfs : public FixtureProcfs {
public:
    ActiveFixtureProcfs() : root_(Root()) {}
    // Points the platform layer at a folder that does not exist.
    void MakeUnreadable() { unreadable_.emplace(Root() + "/no-such-folder"); }
    void MakeReadable() { unreadable_.reset(); }

private:
    ScopedProcfsRoot root_;
    std::optional<ScopedProcfsRoot> unreadable_;
};

// The committed fixture tree `name` under tests/fixtures/procfs.
std::string CommittedFixture(const std::string& name);

// Clock ticks of procfs in the 100-ns units of process times, and the page size.
ULONGLONG HundredNsPerTick();
size_t PageSize();

}  // namespace test_support
