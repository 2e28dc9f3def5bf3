// Files under the procfs root that are not regular files: a FIFO must not
// block a reader in open() (no writer ever comes), and a device must not be
// read (a link to /dev/zero never ends). Each read is refused at once.
#include "process_queries.h"

#include <test_support/procfs_fixture.h>
#include <test_support/wait.h>

#include <platform/process_threads.h>
#include <platform/unique_handle.h>
#include <platform/unique_handle.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr DWORD kPid = 500;

// Ends the wait of a reader that blocks in open() on the FIFO `path`.
void ReleaseFifo(const std::string& path) {
    const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) {
        ::close(writer);
    }
}

struct SpecialFile {
    const char* label;
    // Puts the special file at `path`.
    std::function<void(const fs::path& path)> make;
};

const SpecialFile kSpecialFiles[] = {
    {"FIFO", [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
    {"link to a device", [](const fs::path& path) { fs::create_symlink("/dev/zero", path); }},
};

struct Reader {
    const char* file;  // relative to the root
    std::function<BOOL()> read;
};

const Reader kReaders[] = {
    {"meminfo",
     [] {
         MEMORYSTATUSEX status{};
         status.dwLength = sizeof(status);
         return GlobalMemoryStatusEx(&status);
     }},
    {"stat",
     [] {
         FILETIME idle{}, kernel{}, user{};
         return GetSystemTimes(&idle, &kernel, &user);
     }},
    {"500/stat",
     [] {
         platform::unique_handle process(
             OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, kPid));
         FILETIME c{}, e{}, k{}, u{};
         return process.get() != nullptr && GetProcessTimes(process.get(), &c, &e, &k, &u);
     }},
    {"500/statm",
     [] {
         platform::unique_handle process(
             OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, kPid));
         PROCESS_MEMORY_COUNTERS counters{};
         return process.get() != nullptr && GetProcessMemoryInfo(process.get(), &counters, sizeof(counters));
     }},
};

TEST(SpecialFilesUnderTheRoot, AreRefusedWithoutBlocking) {
    for (const SpecialFile& special : kSpecialFiles) {
        for (const Reader& reader : kReaders) {
            SCOPED_TRACE(std::string(special.label) + " as " + reader.file);
            test_support::FixtureProcfs tree;
            test_support::FakeProcess process;
            process.pid = kPid;
            tree.AddProcess(process);
            tree.WriteFile("meminfo", "MemTotal: 16 kB\nMemAvailable: 6 kB\n");
            tree.WriteFile("stat", "cpu  1 2 3 4 5 6 7 8\n");
            const fs::path path = fs::path(tree.Root()) / reader.file;
            fs::remove(path);
            special.make(path);
            test_support::ScopedProcfsRoot root(tree.Root());

            BOOL result = TRUE;
            EXPECT_TRUE(test_support::ReturnsWithin(
                std::chrono::seconds(30), [&] { result = reader.read(); },
                [&] { ReleaseFifo(path.string()); }));
            EXPECT_FALSE(result);
        }
    }
}

}  // namespace
