// Routes the host library's trace into a list while the object exists.
#pragma once

#include <rix/rix_api.h>

#include <mutex>
#include <string>
#include <vector>

namespace host_test_support {

struct TraceLine {
    rix::TraceLevel level;
    std::string source;
    std::string text;
};

class TraceRecorder {
public:
    TraceRecorder();
    ~TraceRecorder();
    TraceRecorder(const TraceRecorder&) = delete;
    TraceRecorder& operator=(const TraceRecorder&) = delete;

    std::vector<TraceLine> Lines() const;
    // All lines of one level joined by newlines, for matching.
    std::string Text(rix::TraceLevel level) const;
    // The texts of the lines of one level, in order.
    std::vector<std::string> Texts(rix::TraceLevel level) const;
    // How many lines of `level` read exactly `text`.
    size_t CountOf(rix::TraceLevel level, const std::string& text) const;

private:
    static void Sink(void* user, rix::TraceLevel level, LPCWSTR source, LPCWSTR text);
    mutable std::mutex mutex_;
    std::vector<TraceLine> lines_;
};

}  // namespace host_test_support
