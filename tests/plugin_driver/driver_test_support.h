// What the driver tests share: configuration documents written to temporary
// files, a recorder for the data callback, and a recorder for the trace.
#pragma once

#include <platform/text.h>
#include <rix/rix_api.h>
#include <test_support/configuration_xml.h>
#include <test_support/sample_log.h>
#include <test_support/temp_folder.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace test {

// ---- configuration documents -------------------------------------------

using test_support::Channel;
using test_support::Configuration;
using test_support::Module;
using test_support::ModuleOptions;
using test_support::ProcessName;
using test_support::System;

using test_support::AsDword;
using test_support::Sample;
using test_support::SampleLog;
using test_support::TempFile;

// ---- the trace --------------------------------------------------------------

struct TraceLine {
    rix::TraceLevel level;
    std::string source;
    std::string text;
};

// Routes the host's trace into a list for the lifetime of the value.
class TraceCapture {
public:
    TraceCapture() { CRixConfiguration::SetTraceSink(&TraceCapture::Receive, this); }
    ~TraceCapture() { CRixConfiguration::SetTraceSink(nullptr, nullptr); }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    std::vector<TraceLine> Lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    size_t CountOf(rix::TraceLevel level, const std::string& text) {
        size_t count = 0;
        for (const TraceLine& line : Lines()) {
            count += line.level == level && line.text == text ? 1 : 0;
        }
        return count;
    }

private:
    static void Receive(void* user, rix::TraceLevel level, LPCWSTR source, LPCWSTR text) {
        auto* self = static_cast<TraceCapture*>(user);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->lines_.push_back({level, platform::Utf8FromWide(source), platform::Utf8FromWide(text)});
    }

    std::mutex mutex_;
    std::vector<TraceLine> lines_;
};

}  // namespace test
