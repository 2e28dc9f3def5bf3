// The context's COM and WMI set-up and each of its fallbacks, observed on
// records constructed apart from the shared one, each on a thread of its own.
#include "com_test_support.h"

#include <context/status_context.h>

#include <atomic>
#include <set>
#include <vector>

namespace {

struct Connection {
    bool locator = false;
    bool services = false;
    HRESULT staAfterwards = S_OK;  // CoInitializeEx(STA) on the same thread afterwards
};

// Constructs a record on a fresh thread, then probes whether COM was left
// initialised on that thread.
Connection ConstructOnFreshThread() {
    Connection seen;
    OnFreshThread([&seen] {
        auto context = CStatusContext::CreateUnshared();
        seen.locator = context->wbemLocator != nullptr;
        seen.services = context->wbemServices != nullptr;
        seen.staAfterwards = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        if (SUCCEEDED(seen.staAfterwards)) {
            CoUninitialize();
        }
        context.reset();
    });
    return seen;
}

using ContextConstruction = ComTest;

TEST_F(ContextConstruction, ConnectsToTheRootCimv2NamespaceAndKeepsComInitialised) {
    auto services = platform::com_ptr<fake::Services>::attach(new fake::Services());
    fake::ScopedWmi wmi(services.get());

    const Connection seen = ConstructOnFreshThread();
    EXPECT_TRUE(seen.locator);
    EXPECT_TRUE(seen.services);
    EXPECT_EQ(seen.staAfterwards, RPC_E_CHANGED_MODE)
        << "COM must stay initialised (multithreaded) after a connection";
    EXPECT_EQ(wmi.locator->connectedNamespace, u"ROOT\\CIMV2");
    EXPECT_EQ(services->blanketAuthn, RPC_C_AUTHN_WINNT);
    EXPECT_EQ(services->blanketAuthz, RPC_C_AUTHZ_NONE);
    EXPECT_EQ(services->blanketLevel, RPC_C_AUTHN_LEVEL_CALL);
    EXPECT_EQ(services->blanketImpersonation, RPC_C_IMP_LEVEL_IMPERSONATE);
    EXPECT_EQ(services->blanketCapabilities, EOAC_NONE);
}

TEST_F(ContextConstruction, ConnectsToTheBuiltInProvider) {
    const Connection seen = ConstructOnFreshThread();
    EXPECT_TRUE(seen.locator);
    EXPECT_TRUE(seen.services);
}

struct RefusalCase {
    const char* name;
    HRESULT connectResult;
    HRESULT blanketResult;
    HRESULT locatorCreation;

    // Names the case in test listings instead of dumping its bytes.
    friend void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }
};

class ContextRefusal : public ComTest, public ::testing::WithParamInterface<RefusalCase> {};

// Each refusal leaves a record without a connection, releases what it took,
// and undoes its own CoInitializeEx (the thread can then enter an STA).
TEST_P(ContextRefusal, LeavesNoConnectionAndUninitialisesCom) {
    const RefusalCase& refusal = GetParam();
    auto services = platform::com_ptr<fake::Services>::attach(new fake::Services());
    services->blanketResult = refusal.blanketResult;
    auto locator = platform::com_ptr<fake::Locator>::attach(new fake::Locator(services.get()));
    locator->connectResult = refusal.connectResult;
    auto factory = platform::com_ptr<fake::Factory>::attach(
        new fake::Factory(static_cast<IWbemLocator*>(locator.get()), refusal.locatorCreation));
    fake::ScopedClass registration(CLSID_WbemLocator, static_cast<IClassFactory*>(factory.get()),
                                   CLSCTX_INPROC_SERVER);

    const Connection seen = ConstructOnFreshThread();
    EXPECT_FALSE(seen.locator);
    EXPECT_FALSE(seen.services);
    EXPECT_EQ(seen.staAfterwards, S_OK);
    EXPECT_EQ(services->References(), 2) << "only the test and the locator may still hold the services";
    EXPECT_EQ(locator->References(), 2) << "only the test and the factory may still hold the locator";
}

INSTANTIATE_TEST_SUITE_P(
    Fallbacks, ContextRefusal,
    ::testing::Values(RefusalCase{"ConnectionRefused", WBEM_E_ACCESS_DENIED, S_OK, S_OK},
                      RefusalCase{"ProxyBlanketRefused", S_OK, E_ACCESSDENIED, S_OK},
                      RefusalCase{"LocatorNotAvailable", S_OK, S_OK, REGDB_E_CLASSNOTREG}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST_F(ContextConstruction, ConnectsWhenProcessSecurityIsAlreadySet) {
    // Whoever came first (the host, an earlier record) has set it: later
    // calls get RPC_E_TOO_LATE, which the set-up accepts.
    const HRESULT first = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                               RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
    ASSERT_TRUE(first == S_OK || first == RPC_E_TOO_LATE);
    ASSERT_EQ(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                   RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr),
              RPC_E_TOO_LATE);

    auto services = platform::com_ptr<fake::Services>::attach(new fake::Services());
    fake::ScopedWmi wmi(services.get());
    const Connection seen = ConstructOnFreshThread();
    EXPECT_TRUE(seen.locator);
    EXPECT_TRUE(seen.services);
}

TEST_F(ContextConstruction, ThreadInSingleThreadedApartmentGetsARecordWithoutConnection) {
    OnFreshThread([] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        auto context = CStatusContext::CreateUnshared();
        EXPECT_EQ(context->wbemLocator, nullptr);
        EXPECT_EQ(context->wbemServices, nullptr);

        CpuTimeSnapshot snapshot;
        context->UpdateCpuTimes(snapshot);
        EXPECT_GT(snapshot.totalTime, 0u) << "the snapshot works without a connection";

        EXPECT_EQ(context->StartProcessWatch(), E_FAIL);
        EXPECT_EQ(context->stubSink, nullptr);
        EXPECT_EQ(context->StopProcessWatch(), E_FAIL);
        context.reset();
        // Still the caller's own STA: the failed set-up did not uninitialise it.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
        CoUninitialize();
        CoUninitialize();
    });
}

TEST(SharedContext, IsCreatedOnceUnderConcurrentFirstCalls) {
    std::atomic<bool> go{false};
    std::vector<CStatusContext*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&go, &seen, i] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            seen[i] = CStatusContext::GetInstance();
        });
    }
    go.store(true);
    for (std::thread& thread : threads) {
        thread.join();
    }
    const std::set<CStatusContext*> distinct(seen.begin(), seen.end());
    ASSERT_EQ(distinct.size(), 1u);
    EXPECT_NE(*distinct.begin(), nullptr);
    EXPECT_EQ(CStatusContext::GetInstance(), *distinct.begin());
}

}  // namespace
