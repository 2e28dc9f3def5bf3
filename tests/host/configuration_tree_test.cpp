// Building the node tree from a document through the nodes' factories.
#include "host_test_support.h"
#include "test_nodes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

using ::testing::HasSubstr;

using namespace hosttest;

namespace {

const std::string kExample = std::string(STATUS_SOURCE_DIR) + "/docs/examples/single-system.xml";

std::string Name(CNode* node) {
    auto* rixNode = dynamic_cast<CRixNode*>(node);
    return rixNode != nullptr ? platform::Utf8FromWide(rixNode->GetClassNameW()) : "";
}

std::string Parameter(CNode* node, const char* name) {
    VARIANT value;
    VariantInit(&value);
    const HRESULT result = static_cast<CRixNode*>(node)->ReadParameter(W(name).c_str(), &value);
    if (FAILED(result)) {
        return "<" + std::to_string(result) + ">";
    }
    EXPECT_EQ(V_VT(&value), VT_BSTR);
    const std::string text = platform::Utf8FromWide(V_BSTR(&value));
    CStringTool::FreeString(V_BSTR(&value));
    return text;
}

class ConfigurationTree : public ::testing::Test {
protected:
    NodeLog log;
    TraceRecorder trace;
    TempFolder folder;
};

TEST_F(ConfigurationTree, ExampleBuildsSystemsModulesAndChannelsTopDown) {
    TestConfiguration root(log);
    ASSERT_EQ(root.Load(W(kExample).c_str(), W(kConfigurationType).c_str()), S_OK)
        << trace.Text(rix::TraceLevel::Error);

    const std::vector<std::string> expectedCalls = {
        "create 0x0001 at 0", "create 0x0100 at 0", "create 0x0101 at 0",
        "create 0x0103 at 1", "create 0x0102 at 2", "create 0x0200 at 1",
        "create 0x0201 at 0", "create 0x0202 at 1", "create 0x0203 at 2"};
    EXPECT_EQ(log.events, expectedCalls);

    ASSERT_EQ(root.GetChildNodeCount(), 1);
    CNode* system = root.GetChildNode(0);
    EXPECT_EQ(system->GetType(), 1);
    EXPECT_TRUE(system->IsValidAndActive());
    EXPECT_EQ(Name(system), "CSystem");
    ASSERT_EQ(system->GetChildNodeCount(), 2);

    CNode* general = system->GetChildNode(0);
    EXPECT_EQ(general->GetType(), 0x0100);
    EXPECT_EQ(Name(general), "CModule");
    ASSERT_EQ(general->GetChildNodeCount(), 3);
    CNode* cpu = general->GetChildNode(0);
    EXPECT_TRUE(cpu->IsChannel());
    EXPECT_EQ(cpu->GetId(), 1u);
    EXPECT_DOUBLE_EQ(static_cast<CRixNode*>(cpu)->GetSampleRate(), 10.0);
    EXPECT_DOUBLE_EQ(static_cast<CRixNode*>(general->GetChildNode(1))->GetSampleRate(), 1.0);
    CNode* disk = general->GetChildNode(2);
    EXPECT_DOUBLE_EQ(static_cast<CRixNode*>(disk)->GetSampleRate(), 0.2);
    EXPECT_EQ(Parameter(disk, "diskPath"), "/");
    EXPECT_EQ(general->GetChildNode(3), nullptr);

    CNode* process = system->GetChildNode(1);
    EXPECT_EQ(process->GetType(), 0x0200);
    EXPECT_DOUBLE_EQ(static_cast<CRixNode*>(process)->GetSampleRate(), 1.0);
    // The module's own ReadParameterList reads nothing; the parameter is there all the same.
    EXPECT_EQ(Parameter(process, "processName"), "status-host");
    ASSERT_EQ(process->GetChildNodeCount(), 3);
    EXPECT_EQ(process->GetChildNode(2)->GetId(), 13u);
    EXPECT_TRUE(process->GetChildNode(2)->IsValidAndActive());
    EXPECT_TRUE(trace.Lines().empty()) << trace.Text(rix::TraceLevel::Warning);
}

TEST_F(ConfigurationTree, ValuesAndFlagsComeFromTheDocument) {
    const std::string path = folder.File("flags.xml");
    WriteFile(path, std::string("<configuration type='") + kConfigurationType +
                        "'>\n"
                        "  <system type='1' active='0'>\n"
                        "    <parameter name='note'>  spaced text &amp; more </parameter>\n"
                        "    <module type='0x100' name='M' active='false'>\n"
                        "      <channel type='0x0101' id='0xFFFFFFFF' sampleRate='2.5e-1' active='1'/>\n"
                        "      <channel type='259' id='0' sampleRate='0'/>\n"
                        "    </module>\n"
                        "  </system>\n"
                        "</configuration>\n");
    TestConfiguration root(log);
    ASSERT_EQ(root.Load(W(path).c_str(), W(kConfigurationType).c_str()), S_OK);
    CNode* system = root.GetChildNode(0);
    EXPECT_FALSE(system->IsActive());
    EXPECT_FALSE(system->IsValidAndActive());
    EXPECT_EQ(Parameter(system, "note"), "  spaced text & more ");
    EXPECT_EQ(Parameter(system, "Note"), "<" + std::to_string(RIX_E_PARAMETER_NOT_FOUND) + ">");
    CNode* module = system->GetChildNode(0);
    EXPECT_FALSE(module->IsActive());
    EXPECT_DOUBLE_EQ(static_cast<CRixNode*>(module)->GetSampleRate(), 0.0);  // none configured
    CNode* channel = module->GetChildNode(0);
    EXPECT_TRUE(channel->IsActive());
    EXPECT_EQ(channel->GetId(), 0xFFFFFFFFu);
    EXPECT_DOUBLE_EQ(static_cast<CRixNode*>(channel)->GetSampleRate(), 0.25);
    EXPECT_EQ(module->GetChildNode(1)->GetId(), 0u);
    EXPECT_TRUE(module->GetChildNode(1)->IsValidAndActive());
}

TEST_F(ConfigurationTree, ReadParameterRefusesNullArgumentsAndReplacesAnEarlierValue) {
    TestConfiguration root(log);
    ASSERT_EQ(root.Load(W(kExample).c_str(), W(kConfigurationType).c_str()), S_OK);
    auto* process = static_cast<CRixNode*>(root.GetChildNode(0)->GetChildNode(1));
    VARIANT value;
    VariantInit(&value);
    EXPECT_LT(process->ReadParameter(nullptr, &value), 0);
    EXPECT_LT(process->ReadParameter(W("processName").c_str(), nullptr), 0);
    EXPECT_LT(process->ReadParameter(W("diskPath").c_str(), &value), 0);
    EXPECT_EQ(V_VT(&value), VT_EMPTY);  // a missing parameter leaves the VARIANT alone
    ASSERT_GE(process->ReadParameter(W("processName").c_str(), &value), 0);
    ASSERT_GE(process->ReadParameter(W("processName").c_str(), &value), 0);  // frees the first BSTR
    EXPECT_EQ(SysStringLen(V_BSTR(&value)), 11u);
    VariantClear(&value);
}

TEST_F(ConfigurationTree, ElementsWithoutANodeStayInTheDocumentWithAWarning) {
    const std::string path = folder.File("unknown.xml");
    WriteFile(path, std::string("<configuration type=\"") + kConfigurationType +
                        "\">\n"
                        "  <system type=\"1\">\n"
                        "    <module type=\"0x0300\" name=\"future kind\">\n"
                        "      <channel type=\"0x0301\" id=\"5\" sampleRate=\"1\"/>\n"
                        "    </module>\n"
                        "    <module type=\"0x0100\">\n"
                        "      <channel type=\"0x0105\" id=\"6\" sampleRate=\"1\"/>\n"
                        "      <channel type=\"0x0101\" id=\"7\" sampleRate=\"1\"/>\n"
                        "    </module>\n"
                        "  </system>\n"
                        "</configuration>\n");
    TestConfiguration root(log);
    ASSERT_EQ(root.Load(W(path).c_str(), W(kConfigurationType).c_str()), S_OK);
    CNode* system = root.GetChildNode(0);
    ASSERT_EQ(system->GetChildNodeCount(), 1);
    // The created node gets the next index: the factory's index is the node's own.
    EXPECT_NE(std::find(log.events.begin(), log.events.end(), "create 0x0100 at 0"), log.events.end());
    // The channel of the missing module is never asked for.
    EXPECT_EQ(std::find(log.events.begin(), log.events.end(), "create 0x0301 at 0"), log.events.end());
    ASSERT_EQ(system->GetChildNode(0)->GetChildNodeCount(), 1);
    EXPECT_EQ(system->GetChildNode(0)->GetChildNode(0)->GetId(), 7u);

    const std::string warnings = trace.Text(rix::TraceLevel::Warning);
    EXPECT_THAT(warnings,
                HasSubstr(path + ":3:5: no node was created for <module> type 0x0300 \"future kind\""))
        << warnings;
    EXPECT_THAT(warnings, HasSubstr(path + ":7:7: no node was created for <channel> type 0x0105"))
        << warnings;

    const std::string saved = folder.File("saved.xml");
    ASSERT_EQ(root.Save(W(saved).c_str()), S_OK);
    EXPECT_EQ(ReadFile(saved), ReadFile(path));
}

TEST_F(ConfigurationTree, ANodeThatRefusesItsElementIsKeptButNotValid) {
    log.refuseModuleParameters = true;
    TestConfiguration root(log);
    ASSERT_EQ(root.Load(W(kExample).c_str(), W(kConfigurationType).c_str()), S_OK);
    CNode* module = root.GetChildNode(0)->GetChildNode(0);
    EXPECT_TRUE(module->IsActive());
    EXPECT_FALSE(module->IsValidAndActive());
    EXPECT_EQ(module->GetChildNodeCount(), 3);  // its channels are built all the same
    EXPECT_THAT(trace.Text(rix::TraceLevel::Warning), HasSubstr("refused its element"));
}

TEST_F(ConfigurationTree, ASecondLoadReplacesTheTreeAndClearDropsIt) {
    TestConfiguration root(log);
    ASSERT_EQ(root.Load(W(kExample).c_str(), W(kConfigurationType).c_str()), S_OK);
    const std::string other = std::string(STATUS_SOURCE_DIR) + "/docs/examples/two-systems.xml";
    log.events.clear();
    ASSERT_EQ(root.Load(W(other).c_str(), W(kConfigurationType).c_str()), S_OK);
    EXPECT_EQ(std::count(log.events.begin(), log.events.end(), "destroy system"), 1);
    EXPECT_EQ(std::count(log.events.begin(), log.events.end(), "destroy channel 13"), 1);
    ASSERT_EQ(root.GetChildNodeCount(), 2);
    EXPECT_EQ(root.GetChildNode(1)->GetChildNode(1)->GetChildNode(0)->GetId(), 0x70u);
    EXPECT_FALSE(root.GetChildNode(1)->GetChildNode(0)->GetChildNode(2)->IsActive());

    log.events.clear();
    root.Clear();
    EXPECT_EQ(root.GetChildNodeCount(), 0);
    EXPECT_EQ(root.GetChildNode(0), nullptr);
    // Children go before their parents, the last first.
    const std::vector<std::string> lastSystem = {
        "destroy channel 113", "destroy channel 112", "destroy module 512", "destroy channel 102",
        "destroy channel 101", "destroy channel 100", "destroy module 256", "destroy system"};
    ASSERT_GE(log.events.size(), lastSystem.size());
    EXPECT_EQ(std::vector<std::string>(log.events.begin(), log.events.begin() + 8), lastSystem);
    EXPECT_EQ(std::count(log.events.begin(), log.events.end(), "destroy system"), 2);
    EXPECT_EQ(log.events.back(), "destroy system");
    EXPECT_EQ(root.Save(W(folder.File("none.xml")).c_str()), RIX_E_NO_DOCUMENT);
    EXPECT_TRUE(folder.Entries().empty());
}

// A factory fails by reporting it (a plug-in's way: on Windows no exception
// can cross into the library) or, where library and plug-in share one
// runtime, by throwing.
TEST_F(ConfigurationTree, AFailedFactoryDropsTheNewNodesAndKeepsTheEarlierTree) {
#if defined(_WIN32)
    const bool kReportings[] = {true};
#else
    const bool kReportings[] = {true, false};
#endif
    for (const bool reporting : kReportings) {
        SCOPED_TRACE(reporting ? "reported" : "thrown");
        TestConfiguration root(log);
        log.refuseCode = 0;
        ASSERT_EQ(root.Load(W(kExample).c_str(), W(kConfigurationType).c_str()), S_OK);
        CNode* const earlierSystem = root.GetChildNode(0);
        const std::string other = std::string(STATUS_SOURCE_DIR) + "/docs/examples/two-systems.xml";
        log.refuseCode = 0x0200;  // the second system's process module
        log.reportRefusal = reporting;
        log.events.clear();
        EXPECT_EQ(root.Load(W(other).c_str(), W(kConfigurationType).c_str()), RIX_E_NODE_CREATION_FAILED);
        // Both new systems and all their nodes so far are gone, the earlier tree is untouched.
        EXPECT_EQ(std::count(log.events.begin(), log.events.end(), "destroy system"), 2);
        ASSERT_EQ(root.GetChildNodeCount(), 1);
        EXPECT_EQ(root.GetChildNode(0), earlierSystem);
        EXPECT_EQ(earlierSystem->GetChildNode(1)->GetChildNode(0)->GetId(), 11u);
        const std::string errors = trace.Text(rix::TraceLevel::Error);
        EXPECT_THAT(errors,
                    HasSubstr(other + ": building the node tree failed (test factory refused code 512)"))
            << errors;

        // The earlier document is still the one that Save writes.
        const std::string saved = folder.File("saved.xml");
        ASSERT_EQ(root.Save(W(saved).c_str()), S_OK);
        EXPECT_EQ(ReadFile(saved), ReadFile(kExample));
    }
}

TEST(NodeKinds, AnswerTheirKindQuestions) {
    NodeLog log;
    TestChannel channel(log);
    TestModule module(log);
    TestSystem system(log);
    TestConfiguration root(log);
    EXPECT_TRUE(channel.IsChannel());
    EXPECT_FALSE(module.IsChannel());
    EXPECT_FALSE(root.IsChannel());
    EXPECT_TRUE(channel.IsRixNode());
    EXPECT_TRUE(system.IsRixNode());
    EXPECT_FALSE(root.IsRixNode());
    EXPECT_TRUE(channel.IsInRix());
    EXPECT_TRUE(module.IsInRix());
    EXPECT_TRUE(system.IsInRix());
    EXPECT_EQ(platform::Utf8FromWide(channel.GetClassNameW()), "CPacket");
    // A node that was never loaded is active but not valid, and has no children.
    EXPECT_TRUE(system.IsActive());
    EXPECT_FALSE(system.IsValidAndActive());
    EXPECT_EQ(system.GetChildNodeCount(), 0);
    EXPECT_EQ(system.GetChildNode(0), nullptr);
    EXPECT_EQ(channel.CreateChildNode(0, 0x0101), nullptr);
    EXPECT_LT(system.ReadXml(nullptr), 0);
}

}  // namespace
