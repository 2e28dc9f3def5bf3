#include <test_support/procfs_fixture.h>

#include <filesystem>

#include <unistd.h>

namespace fs = std::filesystem;

namespace test_support {

namespace {

// Writes next to `path` and renames over it, so a reader sees the old or the
// new content, never a part.
void ReplaceFile(const fs::path& path, const std::string& content) {
    const fs::path temporary = path.string() + ".new";
    test_support::WriteFile(temporary, content);
    fs::rename(temporary, path);
}

void ReplaceLink(const fs::path& link, const std::optional<std::string>& target) {
    std::error_code ignored;
    if (!target) {
        fs::remove(link, ignored);
        return;
    }
    const fs::path temporary = link.string() + ".new";
    fs::remove(temporary, ignored);
    fs::create_symlink(*target, temporary);
    fs::rename(temporary, link);
}

}  // namespace

std::string FixtureProcfs::StatLine(const FakeProcess& p) {
    const std::string comm =
        p.comm ? *p.comm : (p.exe ? fs::path(*p.exe).filename().string().substr(0, 15) : "kthread");
    // pid (comm) state ppid pgrp session tty tpgid flags minflt cminflt majflt
    // cmajflt utime stime cutime cstime priority nice num_threads itrealvalue
    // starttime vsize rss ...
    return std::to_string(p.pid) + " (" + comm + ") " + p.state + " " + std::to_string(p.ppid) +
           " 1 1 0 -1 " + std::to_string(p.flags) + " 10 0 0 0 " + std::to_string(p.utime) + " " +
           std::to_string(p.stime) + " 0 0 20 0 " + std::to_string(p.threads) + " 0 " +
           std::to_string(p.startTime) +
           " 1000000 100 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 0 0 0 0 0 0\n";
}

void FixtureProcfs::AddProcess(const FakeProcess& process) {
    const fs::path folder = folder_.Path() / std::to_string(process.pid);
    const std::string statm = "1000 " + std::to_string(process.residentPages) + " 50 10 0 200 0\n";
    if (fs::exists(folder)) {
        ReplaceFile(folder / "stat", StatLine(process));
        ReplaceFile(folder / "statm", statm);
        ReplaceLink(folder / "exe", process.exe);
        return;
    }
    // Built aside and renamed into place, so that the process shows whole.
    const fs::path staging = folder_.Path() / (".staging-" + std::to_string(staged_++));
    test_support::WriteFile(staging / "stat", StatLine(process));
    test_support::WriteFile(staging / "statm", statm);
    ReplaceLink(staging / "exe", process.exe);
    fs::rename(staging, folder);
}

void FixtureProcfs::RemoveProcess(DWORD pid) {
    fs::remove_all(folder_.Path() / std::to_string(pid));
}

void FixtureProcfs::RemoveExe(DWORD pid) {
    fs::remove(folder_.Path() / std::to_string(pid) / "exe");
}

void FixtureProcfs::WriteFile(const std::string& relative, const std::string& content) {
    const fs::path path = folder_.Path() / relative;
    fs::create_directories(path.parent_path());
    ReplaceFile(path, content);
}

std::string CommittedFixture(const std::string& name) {
    return std::string(STATUS_TEST_FIXTURES) + "/procfs/" + name;
}

ULONGLONG HundredNsPerTick() {
    return 10000000ull / static_cast<ULONGLONG>(::sysconf(_SC_CLK_TCK));
}

size_t PageSize() {
    return static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace test_support
