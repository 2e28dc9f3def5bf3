// What the driver tests share, all from the support libraries: configuration
// documents written to temporary files, the data-callback recorder and the
// trace recorder.
#pragma once

#include <host_test_support/trace_recorder.h>
#include <platform/text.h>
#include <rix/rix_api.h>
#include <test_support/configuration_xml.h>
#include <test_support/sample_log.h>
#include <test_support/temp_folder.h>

namespace test {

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
