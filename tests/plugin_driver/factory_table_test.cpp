// The node factories of the configuration root and of a system: which type
// code makes which node, and what a new system starts with.
#include "driver_test_support.h"

#include <context/status_context.h>
#include <driver/status_configuration.h>
#include <driver/status_system.h>
#include <modules/status_module_general.h>
#include <modules/status_module_process.h>

#include <memory>

namespace {

enum class Made { Nothing, System, GeneralModule, ProcessModule };

struct FactoryCase {
    const char* asked;  // "root" or "system"
    WORD code;
    Made made;
};

Made KindOf(CNode* node) {
    if (node == nullptr) {
        return Made::Nothing;
    }
    if (dynamic_cast<CStatusSystem*>(node) != nullptr) {
        return Made::System;
    }
    if (dynamic_cast<CStatusModuleGeneral*>(node) != nullptr) {
        return Made::GeneralModule;
    }
    if (dynamic_cast<CStatusModuleProcess*>(node) != nullptr) {
        return Made::ProcessModule;
    }
    ADD_FAILURE() << "a node of an unexpected class";
    return Made::Nothing;
}

TEST(FactoryTable, EachCodeMakesItsNodeAndOnlyAtItsOwnLevel) {
    const FactoryCase cases[] = {
        {"root", 0x0001, Made::System},          {"root", 0x0000, Made::Nothing},
        {"root", 0x0002, Made::Nothing},         {"root", 0x0100, Made::Nothing},
        {"root", 0x0200, Made::Nothing},         {"root", 0x0101, Made::Nothing},
        {"root", 0x0103, Made::Nothing},         {"root", 0xFFFF, Made::Nothing},
        {"root", 0x1001, Made::Nothing},         {"system", 0x0100, Made::GeneralModule},
        {"system", 0x0200, Made::ProcessModule}, {"system", 0x0001, Made::Nothing},
        {"system", 0x0101, Made::Nothing},       {"system", 0x0201, Made::Nothing},
        {"system", 0x0300, Made::Nothing},       {"system", 0x0000, Made::Nothing},
        {"system", 0x1100, Made::Nothing},
    };
    CStatusConfiguration root;
    CStatusSystem system;
    for (const FactoryCase& c : cases) {
        CNode* parent = std::string(c.asked) == "root" ? static_cast<CNode*>(&root) : &system;
        std::unique_ptr<CNode> node(parent->CreateChildNode(0, c.code));
        EXPECT_EQ(KindOf(node.get()), c.made) << c.asked << " asked for code " << c.code;
    }
}

TEST(FactoryTable, ANewSystemHasNoPeriodNoThreadAnUnsignalledStopEventAndTheSharedContext) {
    CStatusConfiguration root;
    std::unique_ptr<CNode> first(root.CreateChildNode(0, 1));
    std::unique_ptr<CNode> second(root.CreateChildNode(0, 1));
    auto* a = dynamic_cast<CStatusSystem*>(first.get());
    auto* b = dynamic_cast<CStatusSystem*>(second.get());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->periodMs.load(), 0u);
    EXPECT_EQ(a->threadHandle, nullptr);
    ASSERT_NE(a->stopEvent, nullptr);
    EXPECT_EQ(CThreadTool::WaitForEvent(a->stopEvent, 0), FALSE);
    EXPECT_NE(a->stopEvent, b->stopEvent);
    EXPECT_EQ(a->context, CStatusContext::GetInstance());
    EXPECT_EQ(a->context, b->context);
}

TEST(FactoryTable, DestroyingASystemClosesItsStopEvent) {
    auto system = std::make_unique<CStatusSystem>();
    const HANDLE stopEvent = system->stopEvent;
    ASSERT_TRUE(CThreadTool::SetEvent(stopEvent));
    system.reset();
    EXPECT_FALSE(CThreadTool::SetEvent(stopEvent)) << "the event is still open";
}

TEST(FactoryTable, ModulesOfOneSystemAreDistinctAndReadTheSystemsSnapshot) {
    CStatusSystem system;
    std::unique_ptr<CNode> first(system.CreateChildNode(0, 0x0100));
    std::unique_ptr<CNode> second(system.CreateChildNode(0, 0x0100));
    std::unique_ptr<CNode> process(system.CreateChildNode(0, 0x0200));
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(dynamic_cast<CStatusModuleGeneral*>(first.get())->cpuTimes, &system.cpuTimes);
    EXPECT_EQ(dynamic_cast<CStatusModuleProcess*>(process.get())->cpuTimes, &system.cpuTimes);
    EXPECT_EQ(dynamic_cast<CStatusModuleProcess*>(process.get())->threadCounts, &system.threadCounts);
    EXPECT_EQ(system.ReadParameterList(nullptr), S_OK);
}

}  // namespace
