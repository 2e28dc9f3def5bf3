// A node factory whose construction fails (an allocation, a mutex, an event)
// ends as a refused load: the plug-in catches the exception, since none may
// cross into the host library (on Windows it has a runtime of its own), and
// reports it; the load fails with RIX_E_NODE_CREATION_FAILED and the earlier
// tree stays, whole.
#include "driver_test_support.h"

#include <driver/status_configuration.h>
#include <rix/result_codes.h>
#include <test_support/failing_allocations.h>

namespace {

constexpr const WCHAR* kType = WSTR("32514E44-0001-14F7-5354-415455532020");

// Every allocation of a load made to fail in turn, until the load needs no
// more: each one that fails is a refusal that keeps the earlier tree (two
// systems), never a crash, and among them are failures inside the factories.
TEST(NodeFactories, AFailedCreationRefusesTheLoadAndKeepsTheEarlierTree) {
    test::TempFile earlier(test::Configuration(test::System(test::Module(256, test::Channel(257, 1, 10))) +
                                               test::System(test::Module(256, test::Channel(258, 2, 1)))));
    const std::string processModule =
        test::Module(512, test::Channel(513, 4, 1), test::ModuleOptions().Parameters(test::ProcessName("x")));
    test::TempFile next(test::Configuration(test::System(
        test::Module(256, test::Channel(257, 1, 10) + test::Channel(259, 3, 1)) + processModule)));

    CStatusConfiguration root;
    ASSERT_EQ(root.Load(earlier.Wide().c_str(), kType), S_OK);
    ASSERT_EQ(root.GetChildNodeCount(), 2);

    const auto nextPath = next.Wide();  // made before any allocation is set to fail
    int creationFailures = 0;
    HRESULT result = E_FAIL;
    // A load that succeeds ends the runs, as when no allocation failed.
    const auto refusedAndKept = [&](long n, bool) {
        if (SUCCEEDED(result)) {
            return false;
        }
        EXPECT_TRUE(result == RIX_E_NODE_CREATION_FAILED || result == E_OUTOFMEMORY)
            << "allocation " << n << " gave " << std::hex << result;
        EXPECT_EQ(root.GetChildNodeCount(), 2) << "allocation " << n << " left a partial tree";
        creationFailures += result == RIX_E_NODE_CREATION_FAILED ? 1 : 0;
        return !::testing::Test::HasFailure();
    };
    test_support::ForEachFailingAllocation([&] { result = root.Load(nextPath.c_str(), kType); },
                                           refusedAndKept, 20000);
    EXPECT_EQ(result, S_OK) << "the load succeeds once no allocation fails";
    EXPECT_EQ(root.GetChildNodeCount(), 1);
    EXPECT_GT(creationFailures, 0);
}

}  // namespace
