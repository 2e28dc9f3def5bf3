// Free disk space of a mount that has stopped answering (a FUSE file system
// whose statfs never returns): the call fails with ERROR_TIMEOUT instead of
// holding its caller, later calls fail at once, and other paths still answer.
#include <test_support/hung_mount.h>
#include <test_support/wait.h>

#include <platform/text.h>
#include <platform/windows_api.h>

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;

struct Answer {
    BOOL ok = TRUE;
    DWORD error = 0;
};

Answer FreeSpaceOf(const platform::WideString& path) {
    ULARGE_INTEGER available{};
    Answer answer;
    answer.ok = GetDiskFreeSpaceExW(path.c_str(), &available, nullptr, nullptr);
    answer.error = answer.ok ? 0 : GetLastError();
    return answer;
}

TEST(HungFileSystem, FreeSpaceFailsWithATimeoutAndOtherPathsStillAnswer) {
    test_support::HungMount mount;
    if (!mount.Usable()) {
        GTEST_SKIP() << mount.WhyNot();
    }
    const platform::WideString hung = platform::WideFromUtf8(mount.Path());
    // The first call waits for the mount's answer a while; the next ones fail
    // at once while that answer is still missing.
    for (int call = 1; call <= 3; ++call) {
        SCOPED_TRACE(call);
        Answer answer;
        ASSERT_TRUE(test_support::ReturnsWithin(
            30s, [&] { answer = FreeSpaceOf(hung); }, [&] { mount.Release(); }))
            << "the call waits for the mount that does not answer";
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.error, static_cast<DWORD>(ERROR_TIMEOUT));
    }
    EXPECT_TRUE(FreeSpaceOf(platform::WideFromUtf8("/tmp")).ok);
    EXPECT_TRUE(FreeSpaceOf(platform::WideFromUtf8(".")).ok);
}

}  // namespace
