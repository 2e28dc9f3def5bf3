// --save-config writes the normalised configuration back to the user's file
// through the host library's atomic replace: a symbolic link stays a link and
// the file it points to is updated, the file keeps its mode, and a write that
// fails leaves the old file as it was.
#include "status_host_process.h"

#include <rix/file_tool.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <algorithm>
#include <filesystem>

using ::testing::HasSubstr;

namespace status_host_test {
namespace {

// Attributes in single quotes: the saved, normalised form quotes them
// double, so it differs from what was written.
std::string SingleQuotedConfiguration() {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<configuration type='32514E44-0001-14F7-5354-415455532020'>
  <system type='1' name='test'>
    <module type='256' name='general'>
      <channel type='257' id='10' name='cpu' sampleRate='4'/>
    </module>
  </system>
</configuration>
)";
}

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode;
}

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class SaveConfig : public testing::Test {
protected:
    test_support::TempFolder folder;
};

TEST_F(SaveConfig, ThroughASymbolicLinkUpdatesTheLinkedFileAndKeepsTheLink) {
    ASSERT_EQ(::mkdir(folder.File("real").c_str(), 0755), 0);
    const std::string target = folder.File("real/config.xml");
    WriteFile(target, SingleQuotedConfiguration());
    ASSERT_EQ(::symlink("real/config.xml", folder.File("link.xml").c_str()), 0);

    ASSERT_EQ(
        RunStatusHost({"--config", "link.xml", "--seconds", "1", "--quiet", "--save-config"}, folder.Path()),
        0);
    EXPECT_TRUE(S_ISLNK(ModeOf(folder.File("link.xml"))));
    const std::string saved = ReadFile(target);
    EXPECT_NE(saved, SingleQuotedConfiguration());
    EXPECT_THAT(saved, HasSubstr("id=\"10\"")) << saved;
    EXPECT_EQ(Entries(folder.File("real")), std::vector<std::string>{"config.xml"});
}

TEST_F(SaveConfig, TheSavedFileKeepsItsMode) {
    const std::string path = folder.File("config.xml");
    WriteFile(path, SingleQuotedConfiguration());
    ASSERT_EQ(::chmod(path.c_str(), 0604), 0);

    ASSERT_EQ(RunStatusHost({"--config", "config.xml", "--seconds", "1", "--quiet", "--save-config"},
                            folder.Path()),
              0);
    EXPECT_NE(ReadFile(path), SingleQuotedConfiguration());
    EXPECT_EQ(ModeOf(path) & 07777, 0604u);
}

// The replace that --save-config uses, failing half-way through the write
// (here: the file-size limit, which binds root too): the old file is as it
// was, no temporary is left, and the error names the file.
TEST_F(SaveConfig, AFailedWriteLeavesTheOldFileAndNoTemporary) {
    const std::string path = folder.File("config.xml");
    const std::string old = "old content\n";
    WriteFile(path, old);

    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    const bool replaced = rix::ReplaceFileAtomically(path, std::string(4096, 'x'), error);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(replaced);
    EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
    EXPECT_EQ(ReadFile(path), old);
    EXPECT_EQ(Entries(folder.Path()), std::vector<std::string>{"config.xml"});
}

}  // namespace
}  // namespace status_host_test
