// How an open process is named: by its first module where the module calls
// work, and by the last part of its image path where they fail (a 32-bit
// plug-in and a 64-bit process: ERROR_PARTIAL_COPY), through fake calls.
#include <context/process_base_name.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using Text = std::basic_string<WCHAR>;

// What the fake calls answer; one case at a time.
struct FakeAnswers {
    bool modulesListed = true;
    Text moduleName;
    bool imagePathRead = true;
    Text imagePath;
    int imagePathCalls = 0;
};
FakeAnswers answers;

BOOL WINAPI FakeEnumModules(HANDLE, HMODULE* modules, DWORD cb, LPDWORD needed, DWORD) {
    if (!answers.modulesListed) {
        SetLastError(ERROR_PARTIAL_COPY);
        return FALSE;
    }
    *needed = sizeof(HMODULE);
    if (cb >= sizeof(HMODULE)) {
        modules[0] = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x10000));
    }
    return TRUE;
}

DWORD WINAPI FakeModuleBaseName(HANDLE, HMODULE, LPWSTR name, DWORD size) {
    if (answers.moduleName.empty() || answers.moduleName.size() >= size) {
        return 0;
    }
    std::copy(answers.moduleName.begin(), answers.moduleName.end(), name);
    name[answers.moduleName.size()] = 0;
    return static_cast<DWORD>(answers.moduleName.size());
}

BOOL WINAPI FakeImagePath(HANDLE, DWORD, LPWSTR path, PDWORD size) {
    ++answers.imagePathCalls;
    if (!answers.imagePathRead || answers.imagePath.size() >= *size) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    std::copy(answers.imagePath.begin(), answers.imagePath.end(), path);
    path[answers.imagePath.size()] = 0;
    *size = static_cast<DWORD>(answers.imagePath.size());
    return TRUE;
}

constexpr ProcessNamingCalls kFakeCalls{&FakeEnumModules, &FakeModuleBaseName, &FakeImagePath};

struct NamingCase {
    const char* label;
    FakeAnswers answers;
    bool named;
    Text name;
    friend void PrintTo(const NamingCase& c, std::ostream* out) { *out << c.label; }
};

class ProcessBaseName : public ::testing::TestWithParam<NamingCase> {};

TEST_P(ProcessBaseName, NamesByModuleOrElseByImagePath) {
    answers = GetParam().answers;
    WCHAR name[MAX_PATH] = {};
    const HANDLE process = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x40));
    ASSERT_EQ(ReadProcessBaseName(process, name, kFakeCalls), GetParam().named);
    if (GetParam().named) {
        EXPECT_TRUE(Text(name) == GetParam().name);
    }
    // The image path is asked for only where the module calls fail.
    if (GetParam().answers.modulesListed && !GetParam().answers.moduleName.empty()) {
        EXPECT_EQ(answers.imagePathCalls, 0);
    }
}

const Text kLongName(MAX_PATH, WCHAR('a'));

INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessBaseName,
    ::testing::Values(
        NamingCase{"ModuleCallsWork",
                   {true, WSTR("Quendra.exe"), true, WSTR("C:\\Other\\other.exe"), 0},
                   true,
                   WSTR("Quendra.exe")},
        NamingCase{"ModulesNotListed",
                   {false, {}, true, WSTR("C:\\Program Files\\Quendra\\Quendra.exe"), 0},
                   true,
                   WSTR("Quendra.exe")},
        NamingCase{
            "ModuleNameNotRead", {true, {}, true, WSTR("C:\\Tools\\meter.exe"), 0}, true, WSTR("meter.exe")},
        NamingCase{"PathWithSlashes", {false, {}, true, WSTR("/usr/bin/meter"), 0}, true, WSTR("meter")},
        NamingCase{"PathWithoutFolder", {false, {}, true, WSTR("meter.exe"), 0}, true, WSTR("meter.exe")},
        NamingCase{"PathNotRead", {false, {}, false, WSTR("C:\\x.exe"), 0}, false, {}},
        NamingCase{"PathEndsInSeparator", {false, {}, true, WSTR("C:\\Tools\\"), 0}, false, {}},
        NamingCase{"EmptyPath", {false, {}, true, {}, 0}, false, {}},
        NamingCase{"LastPartTooLong", {false, {}, true, WSTR("C:\\") + kLongName, 0}, false, {}}),
    [](const ::testing::TestParamInfo<NamingCase>& info) { return std::string(info.param.label); });

}  // namespace
