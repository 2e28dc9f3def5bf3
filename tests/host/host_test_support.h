// Shared helpers of the host library tests: a trace recorder and UTF-16
// literals from UTF-8, with the temporary folders and files of the support library.
#pragma once

#include <rix/rix_api.h>

#include <platform/text.h>
#include <test_support/temp_folder.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace hosttest {

inline platform::WideString W(const std::string& utf8) {
    return platform::WideFromUtf8(utf8);
}

using test_support::ReadFile;
using test_support::TempFolder;
using test_support::WriteFile;

struct TraceLine {
    rix::TraceLevel level;
    std::string source;
    std::string text;
};

// Routes the trace into a list while it exists.
class TraceRecorder {
public:
    TraceRecorder();
    ~TraceRecorder();
    TraceRecorder(const TraceRecorder&) = delete;
    TraceRecorder& operator=(const TraceRecorder&) = delete;

    std::vector<TraceLine> Lines() const;
    // All lines of one level joined by newlines, for matching.
    std::string Text(rix::TraceLevel level) const;

private:
    static void Sink(void* user, rix::TraceLevel level, LPCWSTR source, LPCWSTR text);
    mutable std::mutex mutex_;
    std::vector<TraceLine> lines_;
};

inline constexpr char kConfigurationType[] = "32514E44-0001-14F7-5354-415455532020";

}  // namespace hosttest
