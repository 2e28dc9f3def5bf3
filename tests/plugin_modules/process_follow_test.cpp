// A watched process that starts and ends while its system runs: the process
// module's channels follow it through the process watch, with events from the
// kernel's process connector or from polling procfs alone. A process of
// another name, started at the same time, must change nothing.
#include "module_test_support.h"

#include <test_support/scoped_env.h>

#include <context/status_context.h>
#include <driver/acquisition.h>
#include <modules/status_channel.h>
#include <platform/com_diagnostics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>

#include <unistd.h>

namespace {

using namespace modtest;
using namespace std::chrono_literals;

constexpr DWORD kSystemLoad = 1;
constexpr DWORD kLoad = 11;
constexpr DWORD kMemory = 12;
constexpr DWORD kThreads = 13;
constexpr BYTE kEmptyListLoad = 255;
// Events arrive within about a second by polling; a loaded machine gets more.
constexpr auto kFollowLimit = 15s;

constexpr const char* kNoNetlinkVariable = "STATUS_WMI_NO_NETLINK";

// The process module's three values of one tick, which share its time stamp.
struct ProcessTick {
    std::optional<BYTE> load;
    std::optional<DWORD> memory;
    std::optional<DWORD> threads;
    bool Complete() const { return load && memory && threads; }
    bool Empty() const { return *load == kEmptyListLoad && *threads == 0 && *memory == 0; }
};

// The complete ticks delivered so far, oldest first. A tick still being
// delivered is left out until all three of its values are in.
std::vector<ProcessTick> Ticks(DeliveryLog& log) {
    std::map<LONGLONG, ProcessTick> byStamp;
    for (const Delivery& delivery : log.All()) {
        ProcessTick& tick = byStamp[delivery.timeStamp];
        if (delivery.channelId == kLoad) {
            tick.load = ByteOf(delivery);
        } else if (delivery.channelId == kMemory) {
            tick.memory = DwordOf(delivery);
        } else if (delivery.channelId == kThreads) {
            tick.threads = DwordOf(delivery);
        }
    }
    std::vector<ProcessTick> ticks;
    for (const auto& [stamp, tick] : byStamp) {
        if (tick.Complete()) {
            ticks.push_back(tick);
        }
    }
    return ticks;
}

// Waits for a tick at `from` or later that satisfies `condition`; its index.
std::optional<size_t> WaitForTick(DeliveryLog& log, size_t from,
                                  const std::function<bool(const ProcessTick&)>& condition) {
    std::optional<size_t> found;
    WaitUntil(
        [&] {
            const std::vector<ProcessTick> ticks = Ticks(log);
            for (size_t i = from; i < ticks.size(); ++i) {
                if (condition(ticks[i])) {
                    found = i;
                    return true;
                }
            }
            return false;
        },
        kFollowLimit);
    return found;
}

bool WaitForTickCount(DeliveryLog& log, size_t count) {
    return WaitUntil([&] { return Ticks(log).size() >= count; }, kFollowLimit);
}

// Whether a thread of this process carries `name` (the provider names its
// threads; the connector's reader is one of them).
bool HasThreadNamed(const std::string& name) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) {
            return true;
        }
    }
    return false;
}

// The run of a loaded tree; stopped at the latest with the object.
class RunningTree {
public:
    explicit RunningTree(CStatusConfiguration& root) : root_(root) {
        PrepareSystems(root_);
        StartSystems(root_);
    }
    ~RunningTree() { Stop(); }
    RunningTree(const RunningTree&) = delete;
    RunningTree& operator=(const RunningTree&) = delete;
    void Stop() {
        if (!stopped_) {
            StopSystems(root_);
            stopped_ = true;
        }
    }

private:
    CStatusConfiguration& root_;
    bool stopped_ = false;
};

struct EventSource {
    const char* label;
    bool connector;
};

void PrintTo(const EventSource& source, std::ostream* out) {
    *out << source.label;
}

class ProcessFollow : public ::testing::TestWithParam<EventSource> {};

TEST_P(ProcessFollow, AWatchedChildIsFollowedFromItsStartToItsEndAndAnotherNameChangesNothing) {
    const bool connector = GetParam().connector;
    // Outlives the run: only the subscription's start reads the variable, and
    // no thread of the run may read the environment while it changes.
    std::optional<test_support::ScopedEnv> source;
    if (connector) {
        source.emplace(kNoNetlinkVariable, std::nullopt);
        if (!platform::diagnostics::ProcessConnectorUsable()) {
            GTEST_SKIP() << "the process connector needs CAP_NET_ADMIN";
        }
    } else {
        source.emplace(kNoNetlinkVariable, "1");
    }

    // Copies of sleep under names of their own, so that only their processes carry them.
    const test_support::ProgramCopy watched("/bin/sleep", "statusfollow");
    const test_support::ProgramCopy other("/bin/sleep", "statusother");
    DeliveryLog log{{kSystemLoad, 1}, {kLoad, 1}, {kMemory, 4}, {kThreads, 4}};
    LoadedTree tree(Configuration(System(
        Module(0x100, Channel(0x101, kSystemLoad, 10)) +
        Module(0x200, Channel(0x201, kLoad, 10) + Channel(0x202, kMemory, 10) + Channel(0x203, kThreads, 10),
               ModuleOptions().Rate(10).Parameters(Parameter("processName", watched.Name()))))));
    CStatusContext* context = CStatusContext::GetInstance();
    RunningTree run(tree.Root());
    ASSERT_NE(context->stubSink, nullptr) << "the run holds a subscription";
    ASSERT_EQ(context->WatchCount(), 1u);

    // No process of the name yet: an empty list.
    ASSERT_TRUE(WaitForTickCount(log, 3)) << "the run delivered no ticks";
    for (const ProcessTick& tick : Ticks(log)) {
        EXPECT_TRUE(tick.Empty()) << "load " << int(*tick.load) << ", threads " << *tick.threads;
    }

    const size_t beforeStart = Ticks(log).size();
    ChildProcess child = test_support::StartProgram({watched.Path(), "300"});
    ChildProcess stranger = test_support::StartProgram({other.Path(), "300"});
    ASSERT_GT(child.Pid(), 0);
    ASSERT_GT(stranger.Pid(), 0);
    const auto found =
        WaitForTick(log, beforeStart, [](const ProcessTick& tick) { return *tick.threads >= 1; });
    ASSERT_TRUE(found) << "the started child was not followed within " << kFollowLimit.count() << " s";
    if (connector) {
        EXPECT_TRUE(WaitUntil([] { return HasThreadNamed("wmi-netlink"); }, kFollowLimit));
    } else {
        EXPECT_FALSE(HasThreadNamed("wmi-netlink")) << "the polling run reads the process connector";
    }

    // Samples that began after the first procfs read and ended before the
    // second lie between the two.
    const DWORD threads = ProcfsThreadCount(child.Pid());
    const ULONGLONG residentBefore = ProcfsResidentBytes(child.Pid());
    const size_t firstAfterRead = Ticks(log).size() + 1;  // the one in progress may predate the read
    ASSERT_TRUE(WaitForTickCount(log, firstAfterRead + 2));
    const size_t endBeforeRead = Ticks(log).size();
    const ULONGLONG residentAfter = ProcfsResidentBytes(child.Pid());
    ASSERT_EQ(ProcfsThreadCount(child.Pid()), threads);
    ASSERT_TRUE(stranger.Running());
    const std::vector<ProcessTick> following = Ticks(log);
    for (size_t i = *found; i < endBeforeRead; ++i) {
        EXPECT_EQ(*following[i].threads, threads) << "tick " << i << ": the watched child's threads alone";
        EXPECT_LE(*following[i].load, 100) << "tick " << i;
    }
    for (size_t i = firstAfterRead; i < endBeforeRead; ++i) {
        EXPECT_GE(*following[i].memory, MegabytesFromBytes(std::min(residentBefore, residentAfter)))
            << "tick " << i;
        EXPECT_LE(*following[i].memory, MegabytesFromBytes(std::max(residentBefore, residentAfter)))
            << "tick " << i;
    }

    const size_t beforeEnd = Ticks(log).size();
    child.Kill();
    const auto emptied = WaitForTick(log, beforeEnd, [](const ProcessTick& tick) { return tick.Empty(); });
    ASSERT_TRUE(emptied) << "the ended child was still listed after " << kFollowLimit.count() << " s";
    // The list stays empty while the process of the other name runs on.
    ASSERT_TRUE(WaitForTickCount(log, *emptied + 4));
    ASSERT_TRUE(stranger.Running());
    const std::vector<ProcessTick> ended = Ticks(log);
    for (size_t i = *emptied; i < ended.size(); ++i) {
        EXPECT_TRUE(ended[i].Empty())
            << "tick " << i << ": load " << int(*ended[i].load) << ", threads " << *ended[i].threads;
    }

    run.Stop();
    EXPECT_EQ(context->WatchCount(), 0u) << "the stop empties the watch list";
    EXPECT_EQ(context->stubSink, nullptr) << "the stop ends the subscription";
}

INSTANTIATE_TEST_SUITE_P(EventSources, ProcessFollow,
                         ::testing::Values(EventSource{"ProcessConnector", true},
                                           EventSource{"Polling", false}),
                         [](const ::testing::TestParamInfo<EventSource>& info) {
                             return std::string(info.param.label);
                         });

}  // namespace
