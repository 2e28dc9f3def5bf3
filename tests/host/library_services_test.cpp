// InitLibrary/ExitLibrary, time stamps, string services and the trace.
#include "host_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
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
        std::u16string source;
        DWORD max;
        std::u16string copied;
        HRESULT result;
    };
    const Case cases[] = {
        {u"status-host", 256, u"status-host", S_OK},
        {u"status-host", 12, u"status-host", S_OK},
        {u"status-host", 11, u"status-hos", S_FALSE},
        {u"C:\\data", 3, u"C:", S_FALSE},
        {u"x", 1, u"", S_FALSE},
        {u"", 4, u"", S_OK},
        {u"ab\U0001F600", 4, u"ab", S_FALSE},  // never half a surrogate pair
    };
    for (const Case& c : cases) {
        WCHAR buffer[300];
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        EXPECT_EQ(CStringTool::CopyString(buffer, c.source.c_str(), c.max), c.result);
        EXPECT_EQ(std::u16string(buffer), c.copied);
    }
    WCHAR buffer[4] = {u'#', u'#', u'#', u'#'};
    EXPECT_LT(CStringTool::CopyString(buffer, u"x", 0), 0);
    EXPECT_EQ(buffer[0], u'#');  // nothing written without room
    EXPECT_LT(CStringTool::CopyString(buffer, nullptr, 4), 0);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_LT(CStringTool::CopyString(nullptr, u"x", 4), 0);
}

TEST(Strings, CompareStringIsExactOnLinux) {
    EXPECT_TRUE(CStringTool::CompareStringW(u"status-host", u"status-host"));
    EXPECT_FALSE(CStringTool::CompareStringW(u"status-host", u"Status-Host"));
    EXPECT_FALSE(CStringTool::CompareStringW(u"status", u"status-host"));
    EXPECT_FALSE(CStringTool::CompareStringW(u"status-host", u"status"));
    EXPECT_TRUE(CStringTool::CompareStringW(nullptr, u""));
    EXPECT_FALSE(CStringTool::CompareStringW(nullptr, u"x"));
    CStringTool::FreeString(nullptr);
    CStringTool::FreeString(SysAllocString(u"freed"));
}

TEST(Trace, TheRegisteredSinkGetsLevelSourceAndTextFromEveryThread) {
    TraceRecorder trace;
    CRixConfiguration::TraceInformation(u"Status", u"Version: 01.00.00.50700");
    CRixConfiguration::TraceWarning(u"Status", u"New processes will not be recognized");
    CRixConfiguration::TraceError(nullptr, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 100; ++i) {
                CRixConfiguration::TraceInformation(u"worker", u"tick");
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
            CRixConfiguration::TraceWarning(u"sink", u"nested line goes to standard error");
        },
        nullptr);
    ::testing::internal::CaptureStderr();
    CRixConfiguration::TraceInformation(u"test", u"outer");
    const std::string stderrText = ::testing::internal::GetCapturedStderr();
    CRixConfiguration::SetTraceSink(nullptr, nullptr);
    EXPECT_EQ(calls.load(), 1);
    EXPECT_THAT(stderrText, HasSubstr("nested line goes to standard error"));
}

TEST(Trace, DefaultSinkWritesTimeLevelAndSourceToStandardError) {
    CRixConfiguration::SetTraceSink(nullptr, nullptr);
    ::testing::internal::CaptureStderr();
    CRixConfiguration::TraceWarning(u"Status", u"New processes will not be recognized");
    const std::string text = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(
        std::regex_match(text, std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z WARNING "
                                          "\\[Status\\] New processes will not be recognized\n")))
        << text;
}

}  // namespace
