// What the module tests share, mostly from the support libraries: configuration
// documents loaded into a real node tree, a recorder for the data callback,
// procfs fixture trees, child processes under names of their own, and the live
// procfs figures to compare with.
#pragma once

#include <driver/status_configuration.h>
#include <driver/status_system.h>
#include <modules/status_module_general.h>
#include <modules/status_module_process.h>
#include <platform/text.h>
#include <rix/rix_api.h>
#include <plugin_test_support/delivery_log.h>
#include <plugin_test_support/loaded_tree.h>
#include <test_support/child_process.h>
#include <test_support/configuration_xml.h>
#include <test_support/procfs_fixture.h>
#include <test_support/temp_folder.h>
#include <test_support/wait.h>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace modtest {

inline platform::WideString W(const std::string& utf8) {
    return platform::WideFromUtf8(utf8);
}
inline std::string U8(const WCHAR* wide) {
    return platform::Utf8FromWide(wide);
}

// ---- configuration documents ----------------------------------------------

using test_support::Channel;
using test_support::Configuration;
using test_support::Module;
using test_support::ModuleOptions;
using test_support::Parameter;
using test_support::System;

using plugin_test_support::ByteOf;
using plugin_test_support::Delivery;
using plugin_test_support::DeliveryLog;
using plugin_test_support::DwordOf;
using plugin_test_support::LoadedTree;
using test_support::ChildProcess;
using test_support::FakeProcess;
using test_support::HundredNsPerTick;
using test_support::PageSize;
using test_support::StartTestChild;
using test_support::TempFolder;
using test_support::WaitUntil;

using FixtureProcfs = test_support::ActiveFixtureProcfs;

// A copy of the test child under a unique file name, so that its processes
// and no others carry that name.
class ChildExecutable : public test_support::ProgramCopy {
public:
    ChildExecutable() : ProgramCopy(test_support::TestChildPath(), "qmod-") {}
};

// Live procfs figures of a process, read directly.
DWORD ProcfsThreadCount(pid_t pid);
ULONGLONG ProcfsCpuTicks(pid_t pid);  // utime + stime, clock ticks
ULONGLONG ProcfsResidentBytes(pid_t pid);
size_t ProcfsProcessCount();

}  // namespace modtest
