// A measurement run: load the plug-in, hand it a working copy of the
// configuration, acquire until Ctrl-C, SIGTERM or --seconds, and show,
// record, summarise and chart what it delivers.
#pragma once

#include "cli/cli_options.h"
#include "os/stop_signals.h"

#include <string>

namespace status_host {

// The running executable's path (argv[0] when the system cannot say).
std::string ExecutableOf(const char* argv0);
// The plug-in that --plugin names ("" the one beside `executable`).
std::string PluginPathFor(const std::string& pluginOption, const std::string& executable);

// The process's exit code. `stopSignals` was installed first thing in main,
// before any thread started (each inherits the blocked mask).
int RunAcquisition(const Options& options, const char* argv0, StopSignals& stopSignals);

}  // namespace status_host
