// The shared scan's walks of the process table own what they open: an
// allocation that fails at any step of a walk leaves no handle open.
#include <context/shared_process_scan.h>
#include <platform/handle_diagnostics.h>
#include <test_support/failing_allocations.h>
#include <test_support/procfs_fixture.h>

#include <gtest/gtest.h>

#include <new>
#include <ostream>

namespace {

// A walk over the scan for a request made before `after`: the processes it
// visited, or -1 when it had no table to give.
struct Walk {
    const char* name;
    long (*run)(SharedProcessScan& scan, ULONGLONG after);
};

void PrintTo(const Walk& walk, std::ostream* out) {
    *out << walk.name;
}

template <typename Each>
long Visits(Each each) {
    long visits = 0;
    return each([&](DWORD, const WCHAR*) { ++visits; }) ? visits : -1;
}

class SharedScanAllocation : public ::testing::TestWithParam<Walk> {};

TEST_P(SharedScanAllocation, AFailedAllocationAtAnyStepLeavesNoHandleOpen) {
    test_support::ActiveFixtureProcfs procfs;
    for (DWORD pid = 10; pid < 14; ++pid) {
        procfs.AddProcess({.pid = pid, .exe = "/opt/fixture/walked-app"});
    }
    SharedProcessScan scan;
    const DWORD before = PlatformLiveHandleCount();
    const long runs = test_support::ForEachFailingAllocation(
        [&] {
            try {
                GetParam().run(scan, scan.Mark());
            } catch (const std::bad_alloc&) {
                // The walk may give up; it may not leave a handle behind.
            }
        },
        [&](long n, bool) {
            EXPECT_EQ(PlatformLiveHandleCount(), before) << "allocation " << n << " of the walk";
            return !::testing::Test::HasFailure();
        });
    EXPECT_GT(runs, 1) << "the walk made no allocation that could fail";
}

INSTANTIATE_TEST_SUITE_P(Walks, SharedScanAllocation,
                         ::testing::Values(Walk{"Snapshot",
                                                [](SharedProcessScan& scan, ULONGLONG after) {
                                                    return Visits([&](auto visit) {
                                                        return scan.ForEachSnapshotProcess(after, visit);
                                                    });
                                                }},
                                           Walk{"Table",
                                                [](SharedProcessScan& scan, ULONGLONG after) {
                                                    return Visits([&](auto visit) {
                                                        return scan.ForEachProcess(after, visit);
                                                    });
                                                }}),
                         [](const ::testing::TestParamInfo<Walk>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
