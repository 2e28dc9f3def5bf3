// Shared helpers of the host library tests: UTF-16 literals from UTF-8, with
// the trace recorder, temporary folders and files of the support libraries.
#pragma once

#include <rix/rix_api.h>

#include <platform/text.h>
#include <host_test_support/trace_recorder.h>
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

using host_test_support::TraceLine;
using host_test_support::TraceRecorder;

inline constexpr char kConfigurationType[] = "32514E44-0001-14F7-5354-415455532020";

}  // namespace hosttest
