// Saving: the document goes back as it was read, atomically; a failed save
// leaves the old file as it was and no temporary file behind.
#include "host_test_support.h"
#include "test_nodes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using ::testing::HasSubstr;

using namespace hosttest;

namespace {

const std::string kExample = std::string(STATUS_SOURCE_DIR) + "/docs/examples/single-system.xml";

// Comments, an instruction, white space, entities, foreign and unknown parts.
const std::string kRich =
    std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") +
    "<!-- head comment -->\n"
    "<?status-tool keep=\"me\"?>\n"
    "<configuration type=\"" +
    kConfigurationType +
    "\" revision=\"7\">\n"
    "  <!-- the one system -->\n"
    "  <system type=\"1\" name=\"A &amp; B\" colour=\"blue\">\n"
    "    <notes><line>free text</line></notes>\n"
    "    <module type=\"0x0200\" sampleRate=\"1\">\n"
    "      <parameter name=\"processName\"><![CDATA[odd<name>]]></parameter>\n"
    "      <channel type=\"0x0201\" id=\"9\" sampleRate=\"1\" x:hint=\"h\" xmlns:x=\"urn:x\"/>\n"
    "    </module>\n"
    "  </system>\n"
    "</configuration>\n"
    "<!-- tail comment -->\n";

class ConfigurationSave : public ::testing::Test {
protected:
    void LoadFile(const std::string& path) {
        ASSERT_EQ(root.Load(W(path).c_str(), W(kConfigurationType).c_str()), S_OK);
    }

    NodeLog log;
    TestConfiguration root{log};
    TempFolder folder;
};

TEST_F(ConfigurationSave, RoundTripKeepsCommentsUnknownElementsAndAttributes) {
    const std::string path = folder.File("rich.xml");
    WriteFile(path, kRich);
    TraceRecorder trace;
    LoadFile(path);
    EXPECT_THAT(trace.Text(rix::TraceLevel::Warning), HasSubstr("unknown element <notes>"));
    EXPECT_EQ(root.GetChildNode(0)->GetChildNode(0)->GetChildNode(0)->GetId(), 9u);
    ASSERT_EQ(root.Save(W(path).c_str()), S_OK);
    EXPECT_EQ(ReadFile(path), kRich);
    // And the saved file loads again to the same tree.
    LoadFile(path);
    EXPECT_EQ(root.GetChildNode(0)->GetChildNode(0)->GetChildNode(0)->GetId(), 9u);
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"rich.xml"});
}

TEST_F(ConfigurationSave, ExamplesComeBackByteForByte) {
    for (const char* name : {"three-system-channels.xml", "single-system.xml", "two-systems.xml"}) {
        SCOPED_TRACE(name);
        const std::string source = std::string(STATUS_SOURCE_DIR) + "/docs/examples/" + name;
        LoadFile(source);
        const std::string copy = folder.File(name);
        ASSERT_EQ(root.Save(W(copy).c_str()), S_OK);
        EXPECT_EQ(ReadFile(copy), ReadFile(source));
    }
}

TEST_F(ConfigurationSave, KeepsAByteOrderMark) {
    const std::string path = folder.File("bom.xml");
    const std::string content = "\xEF\xBB\xBF" + ReadFile(kExample);
    WriteFile(path, content);
    LoadFile(path);
    ASSERT_EQ(root.Save(W(path).c_str()), S_OK);
    EXPECT_EQ(ReadFile(path), content);
}

TEST_F(ConfigurationSave, KeepsThePermissionBitsOfTheFileItReplaces) {
    const std::string path = folder.File("mode.xml");
    WriteFile(path, "<configuration type=\"" + std::string(kConfigurationType) + "\"></configuration>");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    LoadFile(kExample);
    ASSERT_EQ(root.Save(W(path).c_str()), S_OK);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadFile(path), ReadFile(kExample));
}

TEST_F(ConfigurationSave, ASymbolicLinkStaysALinkToTheUpdatedFile) {
    const std::string real = folder.File("real.xml");
    const std::string link = folder.File("link.xml");
    WriteFile(real, "old");
    ASSERT_EQ(::symlink("real.xml", link.c_str()), 0);
    LoadFile(kExample);
    ASSERT_EQ(root.Save(W(link).c_str()), S_OK);
    struct stat info {};
    ASSERT_EQ(::lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(ReadFile(real), ReadFile(kExample));
    EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"link.xml", "real.xml"}));
}

TEST_F(ConfigurationSave, ATargetThatIsAFolderIsRefusedAndLeftAlone) {
    LoadFile(kExample);
    const std::string target = folder.File("folder.xml");
    ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
    WriteFile(target + "/inside", "keep");
    TraceRecorder trace;
    EXPECT_EQ(root.Save(W(target).c_str()), RIX_E_SAVE_FAILED);
    EXPECT_THAT(trace.Text(rix::TraceLevel::Error),
                HasSubstr(target + ": save failed (the target is a folder)"));
    EXPECT_EQ(ReadFile(target + "/inside"), "keep");
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"folder.xml"});
}

TEST_F(ConfigurationSave, AFolderThatCannotBeWrittenLeavesTheOldFile) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "folder permissions do not bind root";
    }
    const std::string path = folder.File("old.xml");
    WriteFile(path, "old content");
    LoadFile(kExample);
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0555), 0);
    EXPECT_EQ(root.Save(W(path).c_str()), RIX_E_SAVE_FAILED);
    ::chmod(folder.Path().c_str(), 0755);
    EXPECT_EQ(ReadFile(path), "old content");
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"old.xml"});
}

// A write that fails half-way (here: the file-size limit) must not touch the
// target and must remove its temporary file.
TEST_F(ConfigurationSave, AWriteFailureHalfWayLeavesTheOldFileAndNoTemporary) {
    const std::string path = folder.File("old.xml");
    const std::string old = "old content, byte for byte\n";
    WriteFile(path, old);
    LoadFile(kExample);

    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 64;  // far less than the document
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    TraceRecorder trace;
    const HRESULT result = root.Save(W(path).c_str());
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(result, RIX_E_SAVE_FAILED);
    EXPECT_THAT(trace.Text(rix::TraceLevel::Error), HasSubstr("cannot write the temporary file"))
        << trace.Text(rix::TraceLevel::Error);
    EXPECT_EQ(ReadFile(path), old);
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"old.xml"});
}

TEST_F(ConfigurationSave, SavesIntoANewFileAndRefusesNullPath) {
    LoadFile(kExample);
    EXPECT_LT(root.Save(nullptr), 0);
    const std::string path = folder.File("new.xml");
    ASSERT_EQ(root.Save(W(path).c_str()), S_OK);
    EXPECT_EQ(ReadFile(path), ReadFile(kExample));
}

}  // namespace
