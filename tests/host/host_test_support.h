// Shared helpers of the host library tests: temporary folders, files, a trace
// recorder and UTF-16 literals from UTF-8.
#pragma once

#include <rix/rix_api.h>

#include <platform/text.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace hosttest {

inline platform::WideString W(const std::string& utf8) {
    return platform::WideFromUtf8(utf8);
}

// A fresh folder under the system's temporary folder, removed with its content.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string File(const std::string& name) const { return (path_ / name).string(); }
    // Names of everything in the folder, sorted.
    std::vector<std::string> Entries() const;

private:
    std::filesystem::path path_;
};

void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);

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
