// status-host's own process figures, against what the test process itself
// does at the same moment.
#include "os/tool_os.h"

#include <rix/unique_fd.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

namespace {

TEST(OwnProcessFigures, FollowTheProcess) {
    const status_host::os::OwnProcessFigures before = status_host::os::ReadOwnProcessFigures();
    // The figures are optional values, dereferenced below, so the test stops here if one could not
    // be read.
    ASSERT_TRUE(before.openDescriptors && before.residentBytes && before.cpuSeconds &&
                before.startTimeSeconds && before.maxDescriptors);
    {
        const rix::UniqueFd one(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        const rix::UniqueFd two(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(one.Get() >= 0 && two.Get() >= 0);
        // Compared as a difference, because the test process already holds descriptors of its own.
        // Leaving the block closes both files, and the count must then return to where it began.
        EXPECT_EQ(status_host::os::ReadOwnProcessFigures().openDescriptors, *before.openDescriptors + 2);
    }
    EXPECT_EQ(status_host::os::ReadOwnProcessFigures().openDescriptors, *before.openDescriptors);
    // Some CPU time, which only grows.
    volatile unsigned long spin = 0;
    // `spin` is volatile so that the compiler cannot drop the loop; it has to use enough CPU time
    // for the figure to move.
    for (unsigned long i = 0; i < 50'000'000; ++i) {
        spin = spin + i;
    }
    const status_host::os::OwnProcessFigures after = status_host::os::ReadOwnProcessFigures();
    EXPECT_GT(*after.cpuSeconds, *before.cpuSeconds);
    EXPECT_EQ(after.startTimeSeconds, before.startTimeSeconds);
    // The start time is compared with the wall clock, as seconds since the epoch, so a figure
    // counted from boot would fail.
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_LE(*after.startTimeSeconds, now + 1);  // the clock tick's rounding
    EXPECT_GT(*after.startTimeSeconds, now - 3600) << "the test process started within the hour";
    EXPECT_GT(*after.residentBytes, 0u);
    EXPECT_GT(*after.maxDescriptors, *after.openDescriptors);
}

}  // namespace
