// How a module turns its system's base tick into its own rate: the fastest
// active channel, the decimation of both module kinds and the countdown.
#include "module_test_support.h"

#include <app/run/channel_kinds.h>
#include <modules/period_rules.h>
#include <modules/status_channel.h>

#include <memory>

#include <gtest/gtest.h>

namespace {

using namespace modtest;

constexpr double kFloorRate = 1.0 / 3600.0;

struct DecimationCase {
    DWORD basePeriodMs;
    DWORD modulePeriodMs;
    DWORD decimation;
};

TEST(Decimation, IsTheModulePeriodOverTheBasePeriodTruncatedAndAtLeastOne) {
    const DecimationCase cases[] = {
        {100, 1000, 10}, {300, 1000, 3}, {100, 333, 3}, {100, 100, 1}, {300000, 3600000, 12},
        {100, 250, 2},   {1000, 100, 1}, {0, 1000, 1},  {0, 0, 1},     {100, 0, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecimationFor(c.basePeriodMs, c.modulePeriodMs), c.decimation)
            << c.basePeriodMs << " ms base, " << c.modulePeriodMs << " ms module";
    }
}

struct GeneralCase {
    const char* what;
    std::string channels;
    DWORD basePeriodMs;
    double maxRate;
    DWORD decimation;
};

TEST(GeneralModule, PrepareTakesTheFastestActiveChannel) {
    const GeneralCase cases[] = {
        {"1 Hz on 100 ms", Channel(0x101, 1, 1), 100, 1.0, 10},
        {"1 Hz on 300 ms", Channel(0x101, 1, 1), 300, 1.0, 3},
        {"3 Hz on 100 ms", Channel(0x101, 1, 3), 100, 3.0, 3},
        {"10 Hz on 100 ms", Channel(0x101, 1, 10), 100, 10.0, 1},
        {"10 Hz and 2 Hz", Channel(0x101, 1, 2) + Channel(0x103, 2, 10), 100, 10.0, 1},
        {"none active", Channel(0x101, 1, 100, false), 300000, kFloorRate, 12},
        {"no channels", "", 300000, kFloorRate, 12},
        {"inactive fast channel", Channel(0x101, 1, 100, false) + Channel(0x103, 2, 1), 100, 1.0, 10},
        {"rate 0", Channel(0x101, 1, 0), 300000, kFloorRate, 12},
        {"below the floor", Channel(0x101, 1, 0.0001), 300000, kFloorRate, 12},
        {"base slower than module", Channel(0x101, 1, 10), 1000, 10.0, 1},
        {"base period 0", Channel(0x101, 1, 2000), 0, 2000.0, 1},
    };
    for (const auto& c : cases) {
        LoadedTree tree(Configuration(System(Module(0x100, c.channels))));
        CStatusModuleGeneral& module = tree.General();
        EXPECT_DOUBLE_EQ(module.GetMaxSampleRate(), c.maxRate) << c.what;
        module.countdown = 7;
        EXPECT_EQ(module.Prepare(c.basePeriodMs), S_OK) << c.what;
        EXPECT_EQ(module.decimation, c.decimation) << c.what;
        EXPECT_EQ(module.countdown, 0u) << c.what;
    }
}

struct ProcessCase {
    const char* what;
    double moduleRate;  // < 0: none configured
    DWORD basePeriodMs;
    DWORD decimation;
};

TEST(ProcessModule, PrepareTakesTheModulesOwnRate) {
    const ProcessCase cases[] = {
        {"4 Hz on 100 ms", 4, 100, 2}, {"1 Hz on 300 ms", 1, 300, 3}, {"10 Hz on 100 ms", 10, 100, 1},
        {"rate 0", 0, 100, 1},         {"no rate", -1, 100, 1},       {"base period 0", 4, 0, 1},
    };
    FixtureProcfs procfs;  // an empty process table: nothing to open
    for (const auto& c : cases) {
        // A fast channel must not count: the module samples at its own rate.
        LoadedTree tree(
            Configuration(System(Module(0x100, "") + Module(0x200, Channel(0x201, 11, 1000),
                                                            ModuleOptions().Rate(c.moduleRate)))));
        CStatusModuleProcess& module = tree.Process();
        EXPECT_EQ(module.Prepare(c.basePeriodMs), S_OK) << c.what;
        EXPECT_EQ(module.decimation, c.decimation) << c.what;
        EXPECT_EQ(module.countdown, 0u) << c.what;
    }
}

// The ticks (1-based) on which a module delivered, over `ticks` calls.
std::vector<int> SamplingTicks(IStatusModule& module, DeliveryLog& log, DWORD channelId, int ticks) {
    std::vector<int> sampled;
    for (int tick = 1; tick <= ticks; ++tick) {
        const size_t before = log.Of(channelId).size();
        module.Acquire(tick);
        if (log.Of(channelId).size() != before) {
            sampled.push_back(tick);
        }
    }
    return sampled;
}

TEST(GeneralModule, AcquireSamplesOnTheFirstTickAndThenEveryDecimationTh) {
    DeliveryLog log({{1, 1}, {2, 4}});
    LoadedTree tree(Configuration(System(Module(0x100, Channel(0x101, 1, 1) + Channel(0x103, 2, 0.5)))));
    CStatusModuleGeneral& module = tree.General();
    module.Prepare(300);  // 1000 ms over 300 ms: every third tick
    EXPECT_EQ(SamplingTicks(module, log, 1, 8), (std::vector<int>{1, 4, 7}));
    EXPECT_EQ(log.Of(2).size(), 3u) << "the slower channel samples with the module";
    EXPECT_LT(module.countdown, module.decimation);

    // A new run restarts the count, whatever it held.
    module.Prepare(300);
    EXPECT_EQ(SamplingTicks(module, log, 1, 2), (std::vector<int>{1}));
}

TEST(GeneralModule, DecimationOneSamplesEveryTickAndPassesTheTimeStamp) {
    DeliveryLog log({{1, 1}});
    LoadedTree tree(Configuration(System(Module(0x100, Channel(0x101, 1, 10)))));
    CStatusModuleGeneral& module = tree.General();
    module.Prepare(100);
    for (LONGLONG stamp : {111, 222, 333}) {
        module.Acquire(stamp);
    }
    const auto deliveries = log.Of(1);
    ASSERT_EQ(deliveries.size(), 3u);
    for (size_t i = 0; i < deliveries.size(); ++i) {
        EXPECT_EQ(deliveries[i].timeStamp, 111 * static_cast<LONGLONG>(i + 1));
        EXPECT_EQ(deliveries[i].sampleCount, 1u);
        EXPECT_EQ(deliveries[i].reserved, 0u);
    }
}

TEST(GeneralModule, InactiveChannelsAndEmptyModulesDeliverNothing) {
    DeliveryLog log({{1, 1}, {2, 4}});
    LoadedTree tree(
        Configuration(System(Module(0x100, Channel(0x101, 1, 10, false) + Channel(0x103, 2, 10))) +
                      System(Module(0x100, ""))));
    for (WORD system : {0, 1}) {
        CStatusModuleGeneral& module = tree.General(system);
        module.Prepare(100);
        for (int tick = 0; tick < 5; ++tick) {
            module.Acquire(tick);
        }
    }
    EXPECT_TRUE(log.Of(1).empty()) << "an inactive channel is never sampled";
    EXPECT_EQ(log.Of(2).size(), 5u);
    EXPECT_EQ(log.All().size(), 5u);
}

TEST(GeneralModule, MakesTheThreeChannelKindsAndNothingElse) {
    LoadedTree tree(Configuration(System(Module(0x100, ""))));
    CStatusModuleGeneral& module = tree.General();
    for (WORD code : {0x101, 0x102, 0x103, 0x104}) {
        std::unique_ptr<CNode> node(module.CreateChildNode(0, code));
        EXPECT_NE(dynamic_cast<CStatusChannelGeneral*>(node.get()), nullptr) << "code " << code;
    }
    for (WORD code : {0x100, 0x105, 0x201, 0x001, 0x0000, 0xFFFF}) {
        EXPECT_EQ(module.CreateChildNode(0, code), nullptr) << "code " << code;
    }
}

TEST(ProcessModule, MakesTheThreeChannelKindsAndNothingElse) {
    LoadedTree tree(Configuration(System(Module(0x100, "") + Module(0x200, ""))));
    CStatusModuleProcess& module = tree.Process();
    for (WORD code : {0x201, 0x202, 0x203}) {
        std::unique_ptr<CNode> node(module.CreateChildNode(0, code));
        EXPECT_NE(dynamic_cast<CStatusChannelProcess*>(node.get()), nullptr) << "code " << code;
    }
    for (WORD code : {0x200, 0x204, 0x101, 0x0000}) {
        EXPECT_EQ(module.CreateChildNode(0, code), nullptr) << "code " << code;
    }
}

// status-host reads each value by its kind's row (its size above all): every
// code that makes a channel has a row of its module's kind, and no row names
// a code that makes none.
TEST(ChannelKinds, StatusHostHasARowForEveryChannelTheModulesMake) {
    LoadedTree tree(Configuration(System(Module(0x100, "") + Module(0x200, ""))));
    const std::pair<WORD, IStatusModule*> modules[] = {{0x100, &tree.General()}, {0x200, &tree.Process()}};
    for (const auto& [moduleCode, module] : modules) {
        for (WORD low = 1; low <= 0xFF; ++low) {
            const WORD code = static_cast<WORD>(moduleCode | low);
            const status_host::ChannelKindInfo* row = nullptr;
            for (const status_host::ChannelKindInfo& kind : status_host::kChannelKinds) {
                if (kind.typeCodes[0] == code || kind.typeCodes[1] == code) {
                    row = &kind;
                }
            }
            std::unique_ptr<CNode> node(module->CreateChildNode(0, code));
            EXPECT_EQ(node != nullptr, row != nullptr) << "code " << code;
            if (row != nullptr) {
                EXPECT_EQ(row->process, moduleCode == 0x200) << "code " << code;
            }
        }
    }
}

}  // namespace
