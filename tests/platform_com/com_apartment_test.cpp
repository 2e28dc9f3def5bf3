
#include <platform/com_ptr.h>
#include <platform/windows_api.h>

#include <gtest/gtest.h>

#include <test_support/wait.h>
#include <test_support/wine.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using platform::com_ptr;
using test_support::OnFreshThread;
using test_support::UnderWine;

class ComApartmentTest : public ::testing::Test {};

TEST_F(ComApartmentTest, ResultsPerThreadAndMode) {
    OnFreshThread([] {
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
        CoUninitialize();
        CoUninitialize();
        // Balanced: the thread is out of COM and may choose the other mode now.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
        CoUninitialize();
        CoUninitialize();  // one too many: ignored
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        CoUninitialize();
    });
}

TEST_F(ComApartmentTest, ModeIsPerThread) {
    OnFreshThread([] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        OnFreshThread([] {
            EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
            CoUninitialize();
        });
        CoUninitialize();
    });
}

TEST_F(ComApartmentTest, InvalidArgumentsAreRefused) {
    if (UnderWine()) {
        GTEST_SKIP() << "Windows documents the reserved pointer as null and the mode as COINIT values, "
                        "with E_INVALIDARG; Wine ignores both";
    }
    OnFreshThread([] {
        int reserved = 0;
        EXPECT_EQ(CoInitializeEx(&reserved, COINIT_MULTITHREADED), E_INVALIDARG);
        EXPECT_EQ(CoInitializeEx(nullptr, 0x100), E_INVALIDARG);
        // Nothing was entered: the first valid call is the first.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED | COINIT_DISABLE_OLE1DDE), S_OK);
        CoUninitialize();
    });
}

HRESULT CreateLocator() {
    com_ptr<IWbemLocator> locator;
    return CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                            locator.put_void());
}

TEST_F(ComApartmentTest, CreationNeedsAnApartmentOfTheCallerOrTheProcess) {
    // No thread of this test process is in COM here.
    OnFreshThread([] { EXPECT_EQ(CreateLocator(), CO_E_NOTINITIALIZED); });
    OnFreshThread([] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        EXPECT_EQ(CreateLocator(), S_OK);
        OnFreshThread([] { EXPECT_EQ(CreateLocator(), CO_E_NOTINITIALIZED) << "an STA is not shared"; });
        CoUninitialize();
    });

    // While one thread holds the multithreaded apartment, the others use it implicitly.
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, done = false;
    std::thread member([&] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [&] { return done; });
        CoUninitialize();
    });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return entered; });
    }
    OnFreshThread([] { EXPECT_EQ(CreateLocator(), S_OK); });
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    changed.notify_all();
    member.join();
    OnFreshThread([] { EXPECT_EQ(CreateLocator(), CO_E_NOTINITIALIZED); });
}

// The only test of this program that sets process security.
TEST_F(ComApartmentTest, SecurityIsSetOncePerProcess) {
    if (UnderWine()) {
        GTEST_SKIP() << "Windows documents one call per process (then RPC_E_TOO_LATE) and E_INVALIDARG; "
                        "Wine's CoInitializeSecurity accepts every call";
    }
    OnFreshThread([] {
        EXPECT_EQ(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                       RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr),
                  CO_E_NOTINITIALIZED);
    });
    OnFreshThread([] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        EXPECT_EQ(CoInitializeSecurity(nullptr, -2, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                       RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr),
                  E_INVALIDARG);
        EXPECT_EQ(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                       RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr),
                  S_OK);
        EXPECT_EQ(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                       RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr),
                  RPC_E_TOO_LATE);
        CoUninitialize();
    });
    OnFreshThread([] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        EXPECT_EQ(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                       RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr),
                  RPC_E_TOO_LATE)
            << "security is process-wide, not per thread";
        CoUninitialize();
    });
}

TEST(InterlockedTest, ConcurrentCountsAddUp) {
    LONG volatile count = 0;
    std::thread threads[4];
    for (auto& t : threads) {
        t = std::thread([&] {
            for (int i = 0; i < 10000; ++i) {
                InterlockedIncrement(&count);
                InterlockedIncrement(&count);
                InterlockedDecrement(&count);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(InterlockedIncrement(&count), 40001);
    EXPECT_EQ(InterlockedDecrement(&count), 40000);
}

}  // namespace
