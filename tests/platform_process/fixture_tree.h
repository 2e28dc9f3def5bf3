// Builders for the procfs fixtures of the tests: a temporary procfs tree that
// a test fills with processes, and a guard that points the provider at a root
// for the length of a test.
#pragma once

#include <platform/windows_api.h>

#include <filesystem>
#include <optional>
#include <string>

namespace test {

// Points STATUS_PROCFS_ROOT at `root` and restores the previous value.
class ScopedProcfsRoot {
public:
    explicit ScopedProcfsRoot(const std::string& root);
    ~ScopedProcfsRoot();
    ScopedProcfsRoot(const ScopedProcfsRoot&) = delete;
    ScopedProcfsRoot& operator=(const ScopedProcfsRoot&) = delete;

private:
    std::optional<std::string> previous_;
};

struct FakeProcess {
    DWORD pid = 0;
    std::string comm = "fake";
    DWORD ppid = 1;
    ULONGLONG utime = 0;  // clock ticks
    ULONGLONG stime = 0;
    DWORD threads = 1;
    ULONGLONG startTime = 1000;
    char state = 'S';
    std::optional<std::string> exe = "/usr/bin/fake";  // nullopt: no exe link
    ULONGLONG residentPages = 0;
};

// A procfs tree in a fresh temporary folder, removed with the object.
class FixtureTree {
public:
    FixtureTree();
    ~FixtureTree();
    FixtureTree(const FixtureTree&) = delete;
    FixtureTree& operator=(const FixtureTree&) = delete;

    const std::string& Root() const { return root_; }

    // Writes <pid>/stat, <pid>/statm and the exe link (replacing what was there).
    void AddProcess(const FakeProcess& process);
    void RemoveProcess(DWORD pid);
    // Writes `content` to <root>/<relative>, creating folders.
    void WriteFile(const std::string& relative, const std::string& content);

    static std::string StatLine(const FakeProcess& process);

private:
    std::string root_;
};

// The committed fixture tree `name` under tests/fixtures/procfs.
std::string CommittedFixture(const std::string& name);

}  // namespace test
