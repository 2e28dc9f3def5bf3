/*
 * Builds a throwaway procfs tree on disk and redirects STATUS_PROCFS_ROOT for the life of a guard
 * object. A test creates a FixtureTree, adds processes to it and passes its Root to a
 * ScopedProcfsRoot; process files go through WriteFile, which swaps each one in by rename. The
 * environment variable belongs to the whole process, so nested guards must end in reverse order to
 * restore the right value.
 */
#include "fixture_tree.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace test {

ScopedProcfsRoot::ScopedProcfsRoot(const std::string& root) {
    // Copied at once, because the setenv below may invalidate the pointer. An empty optional
    // records that the variable was unset, which differs from set but empty.
    if (const char* value = std::getenv("STATUS_PROCFS_ROOT")) {
        previous_ = value;
    }
    ::setenv("STATUS_PROCFS_ROOT", root.c_str(), 1);
}

ScopedProcfsRoot::~ScopedProcfsRoot() {
    if (previous_) {
        ::setenv("STATUS_PROCFS_ROOT", previous_->c_str(), 1);
    } else {
        ::unsetenv("STATUS_PROCFS_ROOT");
    }
}

FixtureTree::FixtureTree() {
    std::string pattern = (fs::temp_directory_path() / "procfs-fixture-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so the string then holds the real folder
    // name.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder from " + pattern);
    }
    root_ = pattern;
}

FixtureTree::~FixtureTree() {
    std::error_code ignored;
    // The error_code overload reports failure without throwing, as a destructor must not let an
    // exception escape.
    fs::remove_all(root_, ignored);
}

// The name is inserted unescaped, so a comm with parentheses or spaces yields the same ambiguous
// line a parser has to cope with. With pid 42 and the other defaults the line begins "42 (fake) S
// 1 1 1 0 -1".
std::string FixtureTree::StatLine(const FakeProcess& p) {
    // pid (comm) state ppid pgrp session tty tpgid flags minflt cminflt majflt
    // cmajflt utime stime cutime cstime priority nice num_threads itrealvalue
    // starttime vsize rss ...
    return std::to_string(p.pid) + " (" + p.comm + ") " + p.state + " " + std::to_string(p.ppid) +
           " 1 1 0 -1 4194304 10 0 0 0 " + std::to_string(p.utime) + " " + std::to_string(p.stime) +
           " 0 0 20 0 " + std::to_string(p.threads) + " 0 " + std::to_string(p.startTime) +
           " 1000000 100 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 0 0 0 0 0 0\n";
}

void FixtureTree::AddProcess(const FakeProcess& process) {
    const std::string dir = std::to_string(process.pid);
    WriteFile(dir + "/stat", StatLine(process));
    WriteFile(dir + "/statm", "1000 " + std::to_string(process.residentPages) + " 50 10 0 200 0\n");
    const fs::path link = fs::path(root_) / dir / "exe";
    std::error_code ignored;
    // Creating a symlink fails if the name exists, so the old one goes first; this also drops the
    // link when the process now has no exe.
    fs::remove(link, ignored);
    if (process.exe) {
        fs::create_symlink(*process.exe, link);
    }
}

void FixtureTree::RemoveProcess(DWORD pid) {
    // A process folder that does not exist is no error here; other failures throw.
    fs::remove_all(fs::path(root_) / std::to_string(pid));
}

void FixtureTree::WriteFile(const std::string& relative, const std::string& content) {
    const fs::path path = fs::path(root_) / relative;
    fs::create_directories(path.parent_path());
    // Replaced through a rename, as the kernel presents a file atomically.
    const fs::path temporary = path.string() + ".new";
    {
        // The inner block closes the stream, and so flushes it, before the rename makes the file
        // visible.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out) {
            throw std::runtime_error("cannot write " + temporary.string());
        }
    }
    // The temporary file sits beside its target, so the rename stays within one file system and
    // replaces an existing file.
    fs::rename(temporary, path);
}

std::string CommittedFixture(const std::string& name) {
    return std::string(STATUS_TEST_FIXTURES) + "/procfs/" + name;
}

}  // namespace test
