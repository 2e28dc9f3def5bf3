// A measurement run: load the plug-in, hand it a working copy of the
// configuration, acquire until Ctrl-C, SIGTERM or --seconds, and show,
// record, summarise and chart what it delivers.
#pragma once

#include "cli/cli_options.h"

namespace status_host {

// The process's exit code.
int RunAcquisition(const Options& options, const char* argv0);

}  // namespace status_host
