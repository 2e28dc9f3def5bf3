// The shared scan's walks of the process table own what they open: an
// allocation that fails at any step of a walk leaves no handle open, and no
// part of a list for a later request to take as the whole table.
#include <context/shared_process_scan.h>
#include <platform/handle_diagnostics.h>
#include <test_support/failing_allocations.h>
#include <test_support/procfs_fixture.h>

#include <gtest/gtest.h>

#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace {

constexpr long kFixtureProcesses = 4;

// A walk over the scan for a request made before `after`: the processes it
// visited under the fixture's name, or -1 when it had no table to give.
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
    return each([&](DWORD, const WCHAR* name) {
        visits += std::u16string_view(name) == u"walked-app" ? 1 : 0;
    })
               ? visits
               : -1;
}

class SharedScanAllocation : public ::testing::TestWithParam<Walk> {
protected:
    SharedScanAllocation() {
        for (DWORD pid = 10; pid < 10 + kFixtureProcesses; ++pid) {
            procfs.AddProcess({.pid = pid, .exe = "/opt/fixture/walked-app"});
        }
    }
    test_support::ActiveFixtureProcfs procfs;
};

TEST_P(SharedScanAllocation, AFailedAllocationAtAnyStepLeavesNoHandleOpen) {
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

// A request made before a walk that was cut short is served by a whole table,
// never by the part of a list that the cut walk kept.
TEST_P(SharedScanAllocation, AWalkCutShortLeavesNoPartOfTheListForAnEarlierRequest) {
    // The scan first keeps a smaller table, so that the cut walk has to grow
    // its lists: an allocation that can fail between two entries.
    test_support::FixtureProcfs smaller;
    smaller.AddProcess({.pid = 10, .exe = "/opt/fixture/walked-app"});
    std::optional<SharedProcessScan> scan;
    auto keepTheSmallerTable = [&] {
        const test_support::ScopedProcfsRoot root(smaller.Root());
        scan.emplace();
        scan->ForEachProcess(0, [](DWORD, const WCHAR*) {});
        ASSERT_EQ(GetParam().run(*scan, 0), 1);
    };
    keepTheSmallerTable();
    constexpr long kThrew = -2;
    long cut = kThrew;  // what the cut walk gave
    const long runs = test_support::ForEachFailingAllocation(
        [&] {
            cut = kThrew;
            try {
                cut = GetParam().run(*scan, scan->Mark());
            } catch (const std::bad_alloc&) {
            }
        },
        [&](long n, bool) {
            // A walk that said it had no table may have told its sharers so.
            const long next = GetParam().run(*scan, 0);
            EXPECT_TRUE(next == kFixtureProcesses || (next == -1 && cut == -1))
                << "allocation " << n << " failed; the walk gave "
                << (cut == kThrew ? "an exception" : std::to_string(cut))
                << ", a request made before it was given " << next;
            keepTheSmallerTable();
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
