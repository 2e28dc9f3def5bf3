// The platform's resource owners: each closes what it holds exactly once,
// put() closes the old value before a new one is written, and release()
// hands the value over without closing it.
#include <platform/handle_diagnostics.h>
#include <platform/unique_fd.h>
#include <platform/unique_handle.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The tests watch ownership from outside the owners: handles through the live handle count,
// descriptors by asking the kernel. Each handle test takes the count first and expects it back
// after the inner scope, so a leak or a missed close shows as a difference. Checks between the
// steps pin down when a close happens, not just that it does.
constexpr DWORD kQueryAccess = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ;

// The result is a raw handle that the caller must wrap or close.
HANDLE OpenSelf() {
    return OpenProcess(kQueryAccess, FALSE, static_cast<DWORD>(::getpid()));
}

// F_GETFD changes nothing, and errno is read only after a failure; EBADF alone means that the
// descriptor is closed.
bool FdIsOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

TEST(UniqueOwnerTest, HandleOwnerClosesOnceAndPutClosesTheOldHandleFirst) {
    const DWORD before = PlatformLiveHandleCount();
    {
        platform::unique_handle process(OpenSelf());
        ASSERT_TRUE(process);
        EXPECT_EQ(PlatformLiveHandleCount(), before + 1);

        // slot points into the owner, so the handle written through it below belongs to process
        // without a further call.
        HANDLE* slot = process.put();
        EXPECT_EQ(*slot, nullptr);
        EXPECT_EQ(PlatformLiveHandleCount(), before) << "put() must close the old handle";
        *slot = OpenSelf();
        ASSERT_TRUE(process);

        platform::unique_handle moved(std::move(process));
        EXPECT_FALSE(process);
        // Two handles are open until the assignment is done; afterwards only the new one remains,
        // hence before + 1.
        moved = platform::unique_handle(OpenSelf());  // closes the handle it held
        EXPECT_EQ(PlatformLiveHandleCount(), before + 1);

        HANDLE released = moved.release();
        EXPECT_FALSE(moved);
        EXPECT_TRUE(CloseHandle(released)) << "release() must not close the handle";
    }
    EXPECT_EQ(PlatformLiveHandleCount(), before);
}

TEST(UniqueOwnerTest, SnapshotOwnerTakesInvalidHandleValueAsNone) {
    const DWORD before = PlatformLiveHandleCount();
    // CreateToolhelp32Snapshot reports failure with this value and not with null, so this owner
    // needs its own idea of empty.
    platform::unique_hfile none(INVALID_HANDLE_VALUE);
    EXPECT_FALSE(none);
    {
        platform::unique_hfile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
        ASSERT_TRUE(snapshot);
        EXPECT_EQ(PlatformLiveHandleCount(), before + 1);
        EXPECT_EQ(*snapshot.put(), INVALID_HANDLE_VALUE);
        EXPECT_EQ(PlatformLiveHandleCount(), before);
    }
    EXPECT_EQ(PlatformLiveHandleCount(), before);
}

TEST(UniqueOwnerTest, FdOwnerClosesOnceAndPutClosesTheOldFdFirst) {
    int first = -1;
    {
        platform::unique_fd file(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(file);
        first = file.get();
        int* slot = file.put();
        EXPECT_EQ(*slot, -1);
        // This has to be checked before the next open, since the kernel hands out the lowest free
        // number and may reuse this one.
        EXPECT_FALSE(FdIsOpen(first)) << "put() must close the old descriptor";
        *slot = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_TRUE(file);
        first = file.get();

        // The descriptor passes through a temporary owner, whose destructor must find nothing left
        // to close.
        const int released = platform::unique_fd(file.release()).release();
        EXPECT_FALSE(file);
        EXPECT_TRUE(FdIsOpen(released)) << "release() must not close the descriptor";
        // Taking the descriptor back lets the end of the scope close it, which the last check
        // confirms through first.
        file.reset(released);
    }
    EXPECT_FALSE(FdIsOpen(first));
}

}  // namespace
