// InitLibrary/ExitLibrary, time stamps, string services and the trace.
#include "host_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <filesystem>
#include <thread>

using ::testing::HasSubstr;

using namespace hosttest;

namespace {

TEST(Library, InitRefusesNullEmptyAndMissingPathsAndExitNeedsAnInit) {
    TraceRecorder trace;
    TempFolder folder;
    EXPECT_LT(CRixNode::InitLibrary(nullptr), 0);
    EXPECT_LT(CRixNode::InitLibrary(W("").c_str()), 0);
    EXPECT_LT(CRixNode::InitLibrary(W(folder.File("missing")).c_str()), 0);
    WriteFile(folder.File("file"), "x");
    EXPECT_LT(CRixNode::InitLibrary(W(folder.File("file")).c_str()), 0);
    EXPECT_EQ(CRixNode::ExitLibrary(), RIX_E_NOT_INITIALIZED);

    EXPECT_EQ(CRixNode::InitLibrary(W(folder.Path().string()).c_str()), S_OK);
    EXPECT_GE(CRixNode::InitLibrary(W(folder.Path().string()).c_str()), 0);  // nested
    EXPECT_EQ(CRixNode::ExitLibrary(), S_OK);
    EXPECT_EQ(CRixNode::ExitLibrary(), S_OK);
    EXPECT_EQ(CRixNode::ExitLibrary(), RIX_E_NOT_INITIALIZED);
    EXPECT_TRUE(trace.Lines().empty());  // the host decides what to say about it
}

// The folder check takes the path as the wide text it is: a folder whose name
// is not ASCII opens the library too (a narrow call would not find it on Windows).
TEST(Library, InitAcceptsAFolderWhoseNameIsNotAscii) {
    TempFolder folder;
    const std::filesystem::path named =
        folder.Path() / std::filesystem::path(u8"Messdaten-\u00e4\u00df-\u6e2c\u5b9a");
    ASSERT_TRUE(std::filesystem::create_directory(named));
    const std::u8string utf8 = named.u8string();
    const platform::WideString wide = platform::WideFromUtf8(std::string(utf8.begin(), utf8.end()));
    EXPECT_EQ(CRixNode::InitLibrary(wide.c_str()), S_OK);
    EXPECT_EQ(CRixNode::ExitLibrary(), S_OK);
}

TEST(TimeStamp, IsNearTheWallClockInHundredsOfNanosecondsAndNeverGoesBack) {
    EXPECT_LT(CRixNode::GetTimeStamp(nullptr), 0);
    LONGLONG first = 0;
    ASSERT_EQ(CRixNode::GetTimeStamp(&first), S_OK);
    const auto wall = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count() *
                      10;
    EXPECT_LT(std::llabs(wall - first), 10LL * 1000 * 1000 * 60);  // within a minute of the wall clock

    std::atomic<bool> backwards{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&backwards] {
            LONGLONG previous = 0;
            CRixNode::GetTimeStamp(&previous);
            for (int i = 0; i < 20000; ++i) {
                LONGLONG now = 0;
                CRixNode::GetTimeStamp(&now);
                backwards = backwards || now < previous;
                previous = now;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_FALSE(backwards.load());
    LONGLONG later = 0;
    CThreadTool::Sleep(20);
    CRixNode::GetTimeStamp(&later);
    EXPECT_GE(later - first, 20LL * 10000);  // at least the 20 ms slept
}

TEST(Strings, CopyStringIsBoundedAndAlwaysTerminated) {
    struct Case {
        platform::WideString source;
        DWORD max;
        platform::WideString copied;
        HRESULT result;
    };
    const Case cases[] = {
        {WSTR("status-host"), 256, WSTR("status-host"), S_OK},
        {WSTR("status-host"), 12, WSTR("status-host"), S_OK},
        {WSTR("status-host"), 11, WSTR("status-hos"), S_FALSE},
        {WSTR("C:\\data"), 3, WSTR("C:"), S_FALSE},
        {WSTR("x"), 1, WSTR(""), S_FALSE},
        {WSTR(""), 4, WSTR(""), S_OK},
        {WSTR("ab\U0001F600"), 4, WSTR("ab"), S_FALSE},  // never half a surrogate pair
    };
    for (const Case& c : cases) {
        WCHAR buffer[300];
        std::fill(std::begin(buffer), std::end(buffer), WSTR('#'));
        EXPECT_EQ(CStringTool::CopyString(buffer, c.source.c_str(), c.max), c.result);
        EXPECT_EQ(platform::WideString(buffer), c.copied);
    }
    WCHAR buffer[4] = {WSTR('#'), WSTR('#'), WSTR('#'), WSTR('#')};
    EXPECT_LT(CStringTool::CopyString(buffer, WSTR("x"), 0), 0);
    EXPECT_EQ(buffer[0], WSTR('#'));  // nothing written without room
    EXPECT_LT(CStringTool::CopyString(buffer, nullptr, 4), 0);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_LT(CStringTool::CopyString(nullptr, WSTR("x"), 4), 0);
}

TEST(Strings, CompareStringIsExactOnLinux) {
    EXPECT_TRUE(CStringTool::CompareStringW(WSTR("status-host"), WSTR("status-host")));
#if defined(_WIN32)
    // As Windows compares file names: without regard to case.
    EXPECT_TRUE(CStringTool::CompareStringW(WSTR("status-host.exe"), WSTR("Status-Host.EXE")));
#else
    EXPECT_FALSE(CStringTool::CompareStringW(WSTR("status-host"), WSTR("Status-Host")));
#endif
    EXPECT_FALSE(CStringTool::CompareStringW(WSTR("status"), WSTR("status-host")));
    EXPECT_FALSE(CStringTool::CompareStringW(WSTR("status-host"), WSTR("status")));
    EXPECT_TRUE(CStringTool::CompareStringW(nullptr, WSTR("")));
    EXPECT_FALSE(CStringTool::CompareStringW(nullptr, WSTR("x")));
    CStringTool::FreeString(nullptr);
    CStringTool::FreeString(SysAllocString(WSTR("freed")));
}

TEST(Trace, TheRegisteredSinkGetsLevelSourceAndTextFromEveryThread) {
    TraceRecorder trace;
    CRixConfiguration::TraceInformation(WSTR("Status"), WSTR("Version: 01.00.00.50700"));
    CRixConfiguration::TraceWarning(WSTR("Status"), WSTR("New processes will not be recognized"));
    CRixConfiguration::TraceError(nullptr, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 100; ++i) {
                CRixConfiguration::TraceInformation(WSTR("worker"), WSTR("tick"));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const std::vector<TraceLine> lines = trace.Lines();
    ASSERT_EQ(lines.size(), 403u);
    EXPECT_EQ(lines[0].level, rix::TraceLevel::Information);
    EXPECT_EQ(lines[0].source, "Status");
    EXPECT_EQ(lines[0].text, "Version: 01.00.00.50700");
    EXPECT_EQ(lines[1].level, rix::TraceLevel::Warning);
    EXPECT_EQ(lines[2].level, rix::TraceLevel::Error);
    EXPECT_EQ(lines[2].text, "");
}

TEST(Trace, ASinkThatTracesItselfDoesNotDeadlock) {
    static std::atomic<int> calls;
    calls = 0;
    CRixConfiguration::SetTraceSink(
        [](void*, rix::TraceLevel, LPCWSTR, LPCWSTR) {
            calls++;
            CRixConfiguration::TraceWarning(WSTR("sink"), WSTR("nested line goes to standard error"));
        },
        nullptr);
    ::testing::internal::CaptureStderr();
    CRixConfiguration::TraceInformation(WSTR("test"), WSTR("outer"));
    const std::string stderrText = ::testing::internal::GetCapturedStderr();
    CRixConfiguration::SetTraceSink(nullptr, nullptr);
    EXPECT_EQ(calls.load(), 1);
    EXPECT_THAT(stderrText, HasSubstr("nested line goes to standard error"));
}

TEST(Trace, DefaultSinkWritesTimeLevelAndSourceToStandardError) {
    CRixConfiguration::SetTraceSink(nullptr, nullptr);
    ::testing::internal::CaptureStderr();
    CRixConfiguration::TraceWarning(WSTR("Status"), WSTR("New processes will not be recognized"));
    const std::string text = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(
        std::regex_match(text, std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z WARNING "
                                          "\\[Status\\] New processes will not be recognized\n")))
        << text;
}

}  // namespace
