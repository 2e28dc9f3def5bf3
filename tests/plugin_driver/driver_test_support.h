// What the driver tests share: configuration documents written to temporary
// files, a recorder for the data callback, and a recorder for the trace.
#pragma once

#include <platform/text.h>
#include <rix/rix_api.h>
#include <host_test_support/trace_recorder.h>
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

using host_test_support::TraceLine;
using host_test_support::TraceRecorder;

}  // namespace test
