// The host library's atomic replace on Windows, which Save and status-host's
// --save-config use: ReplaceFileW keeps what Windows calls the file's mode
// (its attributes), a new file is moved into place, and no temporary file is
// left either way.
#include <rix/file_tool.h>
#include <test_support/temp_folder.h>

#include <platform/text.h>
#include <platform/windows_api.h>

#include <gtest/gtest.h>

namespace {

DWORD AttributesOf(const std::string& path) {
    return GetFileAttributesW(platform::WideFromUtf8(path).c_str());
}

TEST(AtomicReplace, KeepsTheTargetsAttributesAndLeavesNoTemporaryFile) {
    test_support::TempFolder folder;
    const std::string path = folder.File("configuration.xml");
    test_support::WriteFile(path, "old");
    ASSERT_TRUE(SetFileAttributesW(platform::WideFromUtf8(path).c_str(), FILE_ATTRIBUTE_HIDDEN));

    std::string error;
    ASSERT_TRUE(rix::ReplaceFileAtomically(path, "new content", error)) << error;
    EXPECT_EQ(test_support::ReadFile(path), "new content");
    EXPECT_NE(AttributesOf(path) & FILE_ATTRIBUTE_HIDDEN, 0u) << "the hidden attribute stays";
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"configuration.xml"});
}

TEST(AtomicReplace, CreatesAMissingFileAndRefusesAFolder) {
    test_support::TempFolder folder;
    const std::string path = folder.File("new.xml");
    std::string error;
    ASSERT_TRUE(rix::ReplaceFileAtomically(path, "first", error)) << error;
    EXPECT_EQ(test_support::ReadFile(path), "first");

    EXPECT_FALSE(rix::ReplaceFileAtomically(folder.Path().string(), "x", error));
    EXPECT_NE(error.find("the target is a folder"), std::string::npos) << error;
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"new.xml"});
}

}  // namespace
