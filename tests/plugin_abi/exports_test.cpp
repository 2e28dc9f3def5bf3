// The plug-in's dynamic symbol table: exactly the fourteen entry points.
#include "hosted_plugin.h"

#include <cstdio>
#include <set>
#include <sstream>

namespace {

const std::set<std::string> kEntryPoints = {
    "InitDriver",        "ExitDriver",     "SetCallbacks",       "DetectHardware",   "ResetHardware",
    "SyncHardware",      "InitHardware",   "PrepareAcquisition", "StartAcquisition", "StopAcquisition",
    "FinishAcquisition", "GetPacketValue", "ExecuteCommand",     "SetPacketValue",
};

// The Windows image's export table is read by the windows_exports test of the build.
#if !defined(_WIN32)
TEST(Exports, TheDynamicSymbolTableDefinesExactlyTheFourteenEntryPointsAsFunctions) {
    const std::string command = "nm -D --defined-only '" + hosted::kPluginPath + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> functions;
    std::set<std::string> others;
    char line[1024];
    while (std::fgets(line, sizeof(line), pipe) != nullptr) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (!(fields >> address >> type >> name)) {
            continue;
        }
        const std::string plain = name.substr(0, name.find('@'));
        (type == "T" ? functions : others).insert(plain);
    }
    ASSERT_EQ(pclose(pipe), 0) << command;
    EXPECT_EQ(functions, kEntryPoints);
    EXPECT_TRUE(others.empty()) << "also defined: " << *others.begin();
}
#endif

TEST(Exports, EveryEntryPointIsFoundByItsPlainNameAndNothingElseIs) {
    hosted::PluginLibrary plugin;
    EXPECT_TRUE(plugin.Complete());
    EXPECT_EQ(plugin.Symbol("DllMain"), nullptr);
    EXPECT_EQ(plugin.Symbol("_Z10InitDriverjPKDsj"), nullptr);
    EXPECT_EQ(plugin.Symbol("InitDriver@12"), nullptr) << "stdcall names are exported undecorated";
}

}  // namespace
