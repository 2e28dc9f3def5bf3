// The four hardware entry points: load the configuration into the library's
// tree and write it back; a file that does not load is left as it was.
#include "driver_test_support.h"

#include <driver/entry_points.h>
#include <driver/status_configuration.h>
#include <rix/result_codes.h>

namespace {

using test::Channel;
using test::Configuration;
using test::Module;
using test::System;

using HardwareEntryPoint = HRESULT(WINAPI*)(LPCWSTR, DWORD);

struct Named {
    const char* name;
    HardwareEntryPoint call;
};
const Named kHardwareEntryPoints[] = {
    {"DetectHardware", &DetectHardware},
    {"ResetHardware", &ResetHardware},
    {"SyncHardware", &SyncHardware},
    {"InitHardware", &InitHardware},
};

const std::string kLoadable = Configuration(System(Module(256, Channel(257, 1, 10) + Channel(259, 2, 1))) +
                                            System(Module(256, Channel(258, 3, 1))));

TEST(HardwareEntryPoints, EachLoadsTheTreeAndSavesItBack) {
    for (const Named& entry : kHardwareEntryPoints) {
        test::TempFile file(kLoadable);
        ConfigurationRoot().Clear();
        EXPECT_EQ(entry.call(file.Wide().c_str(), 0), S_OK) << entry.name;
        EXPECT_EQ(ConfigurationRoot().GetChildNodeCount(), 2) << entry.name << " leaves the tree loaded";

        // What was written back loads again into the same tree.
        CStatusConfiguration reread;
        EXPECT_EQ(reread.Load(file.Wide().c_str(), WSTR("32514E44-0001-14F7-5354-415455532020")), S_OK)
            << entry.name;
        EXPECT_EQ(reread.GetChildNodeCount(), 2);
    }
    // The library was never opened here: ExitDriver passes on ExitLibrary's
    // failure, and drops the tree all the same.
    EXPECT_EQ(ExitDriver(0), RIX_E_NOT_INITIALIZED);
    EXPECT_EQ(ConfigurationRoot().GetChildNodeCount(), 0) << "ExitDriver drops the tree";
}

struct BrokenCase {
    const char* label;
    std::string text;

    // Names the case in test listings instead of dumping its bytes.
    friend void PrintTo(const BrokenCase& c, std::ostream* out) { *out << c.label; }
};

class HardwareRefusal : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(HardwareRefusal, ReturnsLoadsOwnCodeAndLeavesTheFileUnchanged) {
    test::TempFile file(GetParam().text);
    CStatusConfiguration direct;
    const HRESULT expected = direct.Load(file.Wide().c_str(), WSTR("32514E44-0001-14F7-5354-415455532020"));
    ASSERT_LT(expected, 0);
    for (const Named& entry : kHardwareEntryPoints) {
        EXPECT_EQ(entry.call(file.Wide().c_str(), 0), expected) << entry.name;
        EXPECT_EQ(file.Bytes(), GetParam().text) << entry.name << " must not write a file that did not load";
    }
    ConfigurationRoot().Clear();
}

INSTANTIATE_TEST_SUITE_P(
    Files, HardwareRefusal,
    ::testing::Values(
        BrokenCase{"MalformedXml",
                   "<configuration type=\"32514E44-0001-14F7-5354-415455532020\">\n  <system\n"},
        BrokenCase{"WrongType", "<configuration type=\"00000000-0000-0000-0000-000000000000\"/>\n"},
        BrokenCase{"DuplicateChannelId",
                   Configuration(System(Module(256, Channel(257, 1, 10) + Channel(259, 1, 1))))}),
    [](const ::testing::TestParamInfo<BrokenCase>& info) { return std::string(info.param.label); });

TEST(HardwareEntryPoints, AMissingFileIsRefusedAndNotCreated) {
    test::TempFile folder("");
    const platform::WideString missing = folder.WideFolder() + WSTR("/missing.xml");
    const HRESULT result = InitHardware(missing.c_str(), 0);
    EXPECT_LT(result, 0);
    EXPECT_FALSE(std::filesystem::exists(platform::Utf8FromWide(missing)));
}

}  // namespace
