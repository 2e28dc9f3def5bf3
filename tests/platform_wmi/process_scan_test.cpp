// The provider's reading of the process table out of procfs.
#include "wmi/process_scan.h"

#include <test_support/procfs_fixture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

namespace {

using platform::wmi::ProcessRecord;

// The resynchronisation's scan lists every process but reads only those it has
// no up-to-date record of; a known pid that is no longer listed is left out.
TEST(ProcessScanTest, KnownProcessesAreTakenUnreadAndTheOthersRead) {
    test_support::FixtureProcfs tree;
    tree.AddProcess({.pid = 1, .comm = "init", .startTime = 1, .exe = "/sbin/init"});
    tree.AddProcess({.pid = 300, .comm = "steady", .startTime = 30, .exe = "/usr/bin/steady"});
    tree.AddProcess({.pid = 301, .comm = "missed", .startTime = 31, .exe = "/usr/bin/missed"});

    std::vector<uint32_t> asked;
    const auto known = [&](uint32_t pid, ProcessRecord& record) {
        asked.push_back(pid);
        if (pid == 300 || pid == 777) {
            record = {pid, 1, 30, "as-known", "/usr/bin/as-known"};
            return true;
        }
        return false;
    };
    bool listed = false;
    const std::vector<ProcessRecord> scan = platform::wmi::ScanProcesses(tree.Root(), known, &listed);
    ASSERT_TRUE(listed);
    std::sort(asked.begin(), asked.end());  // the listing's order is the folder's
    EXPECT_EQ(asked, (std::vector<uint32_t>{1, 300, 301}));
    std::map<uint32_t, ProcessRecord> byPid;
    for (const ProcessRecord& process : scan) {
        byPid[process.pid] = process;
    }
    ASSERT_EQ(byPid.size(), 3u);
    EXPECT_EQ(byPid[1].name, "init");
    EXPECT_EQ(byPid[300].name, "as-known") << "a known process is not read again";
    EXPECT_EQ(byPid[301].name, "missed");
    EXPECT_EQ(byPid[301].startTime, 31u);
}

}  // namespace
