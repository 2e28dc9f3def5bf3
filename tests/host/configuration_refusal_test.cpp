// Configurations that Load refuses: a clear trace naming file, line and
// reason; the file untouched; the tree loaded before left as it was.
#include "host_test_support.h"
#include "test_nodes.h"

#include <rix/configuration_outline.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

using ::testing::HasSubstr;

using namespace hosttest;

namespace {

const std::string kExample = std::string(STATUS_SOURCE_DIR) + "/docs/examples/single-system.xml";

std::string Document(const std::string& body) {
    return std::string("<?xml version=\"1.0\"?>\n<configuration type=\"") + kConfigurationType + "\">\n" +
           body + "</configuration>\n";
}

// A system with one general module around `channels`; the channels start at line 5.
std::string Channels(const std::string& channels) {
    return Document("  <system type=\"1\">\n    <module type=\"0x0100\">\n" + channels +
                    "    </module>\n  </system>\n");
}

struct RefusedCase {
    const char* label;
    std::string content;
    HRESULT code;
    std::string where;  // ":line:column" or ":line" after the file name; empty for the whole file
    std::string message;
};

void PrintTo(const RefusedCase& refused, std::ostream* out) {
    *out << refused.label;
}

std::vector<RefusedCase> RefusedCases() {
    return {
        {"MalformedXml",
         "<?xml version=\"1.0\"?>\n<configuration>\n  <system type=\"1\">\n</configuration>\n",
         RIX_E_XML_SYNTAX, ":4:3", "malformed XML: Start-end tags mismatch"},
        {"EmptyFile", "", RIX_E_XML_SYNTAX, ":1:1", "malformed XML: No document element found"},
        {"Utf16File", std::string("\xFF\xFE<\0c\0", 6), RIX_E_XML_SYNTAX, ":1:1", "the file is UTF-16"},
        // UTF-32LE's mark begins with UTF-16LE's.
        {"Utf32LittleEndianFile", std::string("\xFF\xFE\0\0<\0\0\0", 8), RIX_E_XML_SYNTAX, ":1:1",
         "the file is UTF-32"},
        {"Utf32BigEndianFile", std::string("\0\0\xFE\xFF\0\0\0<", 8), RIX_E_XML_SYNTAX, ":1:1",
         "the file is UTF-32"},
        // A NUL would end the value where it stands: "/tmp&#0;/etc" would read as "/tmp".
        {"NulCharacterReferenceInText",
         Document(
             "  <system type=\"1\">\n    <module type=\"0x0100\">\n"
             "      <parameter name=\"diskPath\">/tmp&#0;/etc</parameter>\n    </module>\n  </system>\n"),
         RIX_E_XML_SYNTAX, ":5:38", "a character reference to NUL (&#0;)"},
        {"HexNulCharacterReferenceInAttribute", Document("  <system type=\"1\" name=\"a&#X000;b\"/>\n"),
         RIX_E_XML_SYNTAX, ":3:27", "a character reference to NUL"},
        {"NulByteInAttribute", Document(std::string("  <system type=\"1\" name=\"a\0b\"/>\n", 33)),
         RIX_E_XML_SYNTAX, ":3:27", "a NUL byte"},
        {"NulByteInComment", Document(std::string("  <!-- a\0b -->\n", 16)), RIX_E_XML_SYNTAX, ":3:9",
         "a NUL byte"},
        {"WrongRootElement", "<settings type=\"32514E44-0001-14F7-5354-415455532020\"/>\n",
         RIX_E_INVALID_CONFIGURATION, ":1:1", "root element is <settings>, expected <configuration>"},
        {"WrongConfigurationType",
         "<configuration\n    type=\"32514E44-0001-14F7-5354-415455532021\">\n</configuration>\n",
         RIX_E_WRONG_CONFIGURATION_TYPE, ":2:11",
         "configuration type \"32514E44-0001-14F7-5354-415455532021\" is not the expected"},
        {"WrongTypeAfterByteOrderMark", "\xEF\xBB\xBF<configuration type=\"x\"/>\n",
         RIX_E_WRONG_CONFIGURATION_TYPE, ":1:22", "configuration type \"x\" is not the expected"},
        {"MissingConfigurationType", "<configuration>\n</configuration>\n", RIX_E_WRONG_CONFIGURATION_TYPE,
         ":1:1", "configuration type missing"},
        {"DuplicateChannelId",
         Channels("      <channel type=\"0x0101\" id=\"16\" sampleRate=\"1\"/>\n"
                  "      <channel type=\"0x0103\" id=\"0x10\" sampleRate=\"1\"/>\n"),
         RIX_E_DUPLICATE_ID, ":6:34", "duplicate channel id 16 (first used at line 5)"},
        {"DuplicateIdInAnotherSystem",
         Document(
             "  <system type=\"1\"><module type=\"256\"><channel type=\"257\" id=\"3\" sampleRate=\"1\"/>"
             "</module></system>\n"
             "  <system type=\"1\"><module type=\"256\"><channel type=\"259\" id=\"3\" sampleRate=\"1\"/>"
             "</module></system>\n"),
         RIX_E_DUPLICATE_ID, ":4:63", "duplicate channel id 3 (first used at line 3)"},
        {"IdNotANumber", Channels("      <channel type=\"0x0101\" id=\"cpu\" sampleRate=\"1\"/>\n"),
         RIX_E_INVALID_CONFIGURATION, ":5:34", "id \"cpu\" is not a number"},
        {"NegativeId", Channels("      <channel type=\"0x0101\" id=\"-1\" sampleRate=\"1\"/>\n"),
         RIX_E_INVALID_CONFIGURATION, ":5:34", "id \"-1\" is not a number"},
        {"IdOutOfRange", Channels("      <channel type=\"0x0101\" id=\"4294967296\" sampleRate=\"1\"/>\n"),
         RIX_E_INVALID_CONFIGURATION, ":5:34", "id \"4294967296\" is out of range"},
        // A value of a hundred thousand digits is quoted cut, not in full.
        {"IdOfAHundredThousandDigits",
         Channels("      <channel type=\"0x0101\" id=\"1" + std::string(100000, '0') +
                  "\" sampleRate=\"1\"/>\n"),
         RIX_E_INVALID_CONFIGURATION, ":5:34",
         "id \"1" + std::string(39, '0') + "...\" (100001 bytes) is out of range (0 to 4294967295)"},
        {"TypeNotANumber", Document("  <system type=\"sys\"/>\n"), RIX_E_INVALID_CONFIGURATION, ":3:17",
         "type \"sys\" is not a number"},
        {"TypeOutOfRange", Document("  <system type=\"0x10000\"/>\n"), RIX_E_INVALID_CONFIGURATION, ":3:17",
         "type \"0x10000\" is out of range"},
        {"MissingType", Document("  <system name=\"s\"/>\n"), RIX_E_INVALID_CONFIGURATION, ":3:3",
         "<system> has no type attribute"},
        {"SampleRateNotANumber", Channels("      <channel type=\"0x0101\" id=\"1\" sampleRate=\"fast\"/>\n"),
         RIX_E_INVALID_CONFIGURATION, ":5:49", "sampleRate \"fast\" is not a number of Hz"},
        {"SampleRateNegative", Channels("      <channel type=\"0x0101\" id=\"1\" sampleRate=\"-10\"/>\n"),
         RIX_E_INVALID_CONFIGURATION, ":5:49", "sampleRate \"-10\" is not a number of Hz"},
        {"SampleRateNotFinite", Channels("      <channel type=\"0x0101\" id=\"1\" sampleRate=\"inf\"/>\n"),
         RIX_E_INVALID_CONFIGURATION, ":5:49", "sampleRate \"inf\""},
        {"ModuleSampleRateNotANumber",
         Document("  <system type=\"1\">\n    <module type=\"512\" sampleRate=\"1 Hz\"/>\n  </system>\n"),
         RIX_E_INVALID_CONFIGURATION, ":4:36", "sampleRate \"1 Hz\""},
        {"ActiveNotABoolean", Document("  <system type=\"1\" active=\"yes\"/>\n"),
         RIX_E_INVALID_CONFIGURATION, ":3:28", "active \"yes\" is not true, false, 1 or 0"},
        {"ChannelWithoutId", Channels("      <channel type=\"0x0101\" sampleRate=\"1\"/>\n"),
         RIX_E_INVALID_CONFIGURATION, ":5:7", "<channel> has no id attribute"},
        {"ChannelWithoutSampleRate", Channels("      <channel type=\"0x0101\" id=\"1\"/>\n"),
         RIX_E_INVALID_CONFIGURATION, ":5:7", "<channel> has no sampleRate attribute"},
        {"ChannelOutsideAModule",
         Document("  <system type=\"1\">\n    <channel type=\"257\" id=\"1\" sampleRate=\"1\"/>\n"
                  "  </system>\n"),
         RIX_E_INVALID_CONFIGURATION, ":4:5", "<channel> is not allowed inside <system> (expected <module>)"},
        {"ParameterWithoutName",
         Document("  <system type=\"1\">\n    <parameter>x</parameter>\n  </system>\n"),
         RIX_E_INVALID_CONFIGURATION, ":4:5", "<parameter> has no name"},
        {"ParameterTwice",
         Document("  <system type=\"1\">\n    <module type=\"512\">\n"
                  "      <parameter name=\"processName\">a</parameter>\n"
                  "      <parameter name=\"processName\">b</parameter>\n    </module>\n  </system>\n"),
         RIX_E_INVALID_CONFIGURATION, ":6:24", "parameter \"processName\" given twice"},
    };
}

std::string Describe(const std::vector<rix::Problem>& problems) {
    std::string out;
    for (const rix::Problem& problem : problems) {
        out += problem.file + ":" + std::to_string(problem.line) + ":" + std::to_string(problem.column) +
               ": " + (problem.warning ? "warning: " : "error: ") + problem.message + "\n";
    }
    return out;
}

class RefusedConfiguration : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedConfiguration, IsRefusedWithFileLineAndReasonAndLeftUnchanged) {
    const RefusedCase& refused = GetParam();
    TempFolder folder;
    NodeLog log;
    TestConfiguration root(log);
    ASSERT_EQ(root.Load(W(kExample).c_str(), W(kConfigurationType).c_str()), S_OK);
    CNode* const earlierSystem = root.GetChildNode(0);
    log.events.clear();

    const std::string path = folder.File("refused.xml");
    WriteFile(path, refused.content);
    TraceRecorder trace;
    EXPECT_EQ(root.Load(W(path).c_str(), W(kConfigurationType).c_str()), refused.code);

    const std::string errors = trace.Text(rix::TraceLevel::Error);
    EXPECT_THAT(errors, HasSubstr(path + refused.where + ": " + refused.message)) << errors;
    EXPECT_THAT(errors, HasSubstr(path + ": configuration refused")) << errors;
    EXPECT_EQ(ReadFile(path), refused.content);
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"refused.xml"});
    // No factory was asked for anything and the earlier tree is still there.
    EXPECT_TRUE(log.events.empty());
    ASSERT_EQ(root.GetChildNodeCount(), 1);
    EXPECT_EQ(root.GetChildNode(0), earlierSystem);
    EXPECT_EQ(earlierSystem->GetChildNode(0)->GetChildNode(0)->GetId(), 1u);

    // The outline that tools show finds the same problem.
    const rix::Outline outline = rix::ReadOutline(path, kConfigurationType);
    EXPECT_FALSE(outline.Loadable());
    bool found = false;
    for (const rix::Problem& problem : outline.problems) {
        found = found || (!problem.warning && problem.message.find(refused.message) != std::string::npos);
    }
    EXPECT_TRUE(found) << Describe(outline.problems);
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedConfiguration, ::testing::ValuesIn(RefusedCases()),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.label; });

TEST(RefusedFile, MissingOrUnreadableFilesAndNullArguments) {
    TempFolder folder;
    NodeLog log;
    TestConfiguration root(log);
    TraceRecorder trace;
    const std::string missing = folder.File("missing.xml");
    EXPECT_EQ(root.Load(W(missing).c_str(), W(kConfigurationType).c_str()), RIX_E_FILE_NOT_FOUND);
    EXPECT_THAT(trace.Text(rix::TraceLevel::Error), HasSubstr(missing + ": file not found"));
    EXPECT_EQ(root.Load(W(folder.Path().string()).c_str(), W(kConfigurationType).c_str()),
              RIX_E_FILE_UNREADABLE);
    EXPECT_THAT(trace.Text(rix::TraceLevel::Error),
                HasSubstr(folder.Path().string() + ": is a folder, not a file"));
    EXPECT_LT(root.Load(nullptr, W(kConfigurationType).c_str()), 0);
    EXPECT_LT(root.Load(W(kExample).c_str(), nullptr), 0);
    EXPECT_TRUE(folder.Entries().empty());
    EXPECT_TRUE(log.events.empty());
}

TEST(ConfigurationType, IsComparedWithoutRegardToCase) {
    TempFolder folder;
    const std::string path = folder.File("lower.xml");
    WriteFile(path, "<configuration type=\"32514e44-0001-14f7-5354-415455532020\"/>");
    NodeLog log;
    TestConfiguration root(log);
    EXPECT_EQ(root.Load(W(path).c_str(), W(kConfigurationType).c_str()), S_OK);
    EXPECT_EQ(root.GetChildNodeCount(), 0);
}

// Positions are counted once through the text, so they must come out right
// however lines end and whatever comes in between: CR LF, a lone CR,
// characters of several bytes, many elements on one line, and a problem
// placed at its element after the element's attributes were read.
TEST(Outline, PlacesProblemsAcrossLineEndingsAndCharactersOfSeveralBytes) {
    TempFolder folder;
    const std::string path = folder.File("ends.xml");
    std::string text = "\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<configuration type=\"" +
                       std::string(kConfigurationType) +
                       "\">\r\n  <system type=\"1\" n\xC3\xA4me=\"\xE2\x82\xAC\">\r";
    text += "<module type=\"256\">";
    for (int i = 1; i <= 3; ++i) {
        text += "<channel type=\"257\" id=\"" + std::to_string(i) + "\" colour=\"\xC3\xA9\"/>";
    }
    text += "\n</module></system></configuration>\n";
    WriteFile(path, text);
    const rix::Outline outline = rix::ReadOutline(path, kConfigurationType);
    struct Expected {
        unsigned line, column;
        const char* message;
    };
    // Line 3 ends in a lone CR; the channels stand on line 4 from column 20,
    // each 39 characters long, and each lacks its sample rate.
    const Expected expected[] = {
        {3, 20, "unknown attribute 'n\xC3\xA4me' on <system>, kept as written"},
        {4, 47, "unknown attribute 'colour' on <channel>, kept as written"},
        {4, 20, "<channel> has no sampleRate attribute"},
        {4, 86, "unknown attribute 'colour' on <channel>, kept as written"},
        {4, 59, "<channel> has no sampleRate attribute"},
        {4, 125, "unknown attribute 'colour' on <channel>, kept as written"},
        {4, 98, "<channel> has no sampleRate attribute"},
    };
    ASSERT_EQ(outline.problems.size(), std::size(expected)) << Describe(outline.problems);
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(outline.problems[i].line, expected[i].line);
        EXPECT_EQ(outline.problems[i].column, expected[i].column);
        EXPECT_EQ(outline.problems[i].message, expected[i].message);
    }
}

TEST(Outline, ListsEveryProblemInDocumentOrderWithItsPosition) {
    TempFolder folder;
    const std::string path = folder.File("many.xml");
    WriteFile(path, Document("  <system type=\"1\" colour=\"red\">\n"
                             "    <module type=\"256\">\n"
                             "      <channel type=\"257\" id=\"1\" sampleRate=\"x\"/>\n"
                             "      <channel type=\"258\" id=\"1\" sampleRate=\"1\"/>\n"
                             "      <gauge/>\n"
                             "    </module>\n"
                             "  </system>\n"));
    const rix::Outline outline = rix::ReadOutline(path, kConfigurationType);
    ASSERT_EQ(outline.problems.size(), 4u) << Describe(outline.problems);
    struct Expected {
        unsigned line, column;
        bool warning;
        const char* message;
    };
    const Expected expected[] = {
        {3, 20, true, "unknown attribute 'colour' on <system>, kept as written"},
        {5, 46, false, "sampleRate \"x\" is not a number of Hz (finite, not negative)"},
        {6, 31, false, "duplicate channel id 1 (first used at line 5)"},
        {7, 7, true, "unknown element <gauge> inside <module>, kept as written"},
    };
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(outline.problems[i].file, path);
        EXPECT_EQ(outline.problems[i].line, expected[i].line);
        EXPECT_EQ(outline.problems[i].column, expected[i].column);
        EXPECT_EQ(outline.problems[i].warning, expected[i].warning);
        EXPECT_EQ(outline.problems[i].message, expected[i].message);
    }
    EXPECT_FALSE(outline.Loadable());
    // The tree is outlined as written, as far as it could be read.
    ASSERT_EQ(outline.systems.size(), 1u);
    ASSERT_EQ(outline.systems[0].children.size(), 1u);
    EXPECT_EQ(outline.systems[0].children[0].children.size(), 2u);
}

TEST(Outline, DescribesTheExampleTree) {
    const rix::Outline outline = rix::ReadOutline(kExample, kConfigurationType);
    EXPECT_TRUE(outline.problems.empty()) << Describe(outline.problems);
    EXPECT_TRUE(outline.Loadable());
    ASSERT_EQ(outline.systems.size(), 1u);
    const rix::OutlineNode& system = outline.systems[0];
    EXPECT_EQ(system.element, "system");
    EXPECT_EQ(system.name, "This computer");
    ASSERT_EQ(system.children.size(), 2u);
    const rix::OutlineNode& process = system.children[1];
    EXPECT_EQ(process.element, "module");
    EXPECT_EQ(process.type, 0x0200);
    EXPECT_TRUE(process.hasSampleRate);
    EXPECT_EQ(process.parameters,
              (std::vector<std::pair<std::string, std::string>>{{"processName", "status-host"}}));
    ASSERT_EQ(process.children.size(), 3u);
    EXPECT_EQ(process.children[0].element, "channel");
    EXPECT_TRUE(process.children[0].hasId);
    EXPECT_EQ(process.children[0].id, 11u);
    EXPECT_GT(process.children[0].line, process.line);

    const rix::Outline missing = rix::ReadOutline("/nonexistent/status.xml", kConfigurationType);
    ASSERT_EQ(missing.problems.size(), 1u);
    EXPECT_EQ(missing.problems[0].line, 0u);
    EXPECT_FALSE(missing.Loadable());
}

// An absurdly large file is refused before it is read, with its size and the
// limit in the message (a sparse file: it takes no room on the disk).
TEST(Outline, AFileOfMoreThan64MbIsRefusedUnread) {
    TempFolder folder;
    const std::string path = folder.File("huge.xml");
    WriteFile(path, Document(""));
    std::filesystem::resize_file(path, (64u << 20) + 1);
    const rix::Outline outline = rix::ReadOutline(path, kConfigurationType);
    ASSERT_EQ(outline.problems.size(), 1u) << Describe(outline.problems);
    EXPECT_EQ(outline.problems[0].message, "the file is 64.0 MB; files of more than 64.0 MB are refused");
    EXPECT_FALSE(outline.Loadable());

    std::filesystem::resize_file(path, 200u << 20);
    EXPECT_EQ(rix::ReadOutline(path, kConfigurationType).problems.at(0).message,
              "the file is 200.0 MB; files of more than 64.0 MB are refused");
}

}  // namespace
