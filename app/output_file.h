// Opening the files a run writes (the recording, the chart) so that a stop
// signal still ends the run: a FIFO without a reader would block open(2) for
// ever with the stop signals blocked, so the open does not block, and the
// wait for a reader is one that Ctrl-C and SIGTERM end.
#pragma once

#include "stop_signals.h"

#include <rix/unique_fd.h>

#include <string>

namespace status_host {

// Creates or truncates `path` for writing (a blocking descriptor once open).
// Invalid with `error` = "<path>: <reason>" when it cannot be opened or a stop
// signal came while it waited for a FIFO's reader.
rix::UniqueFd OpenOutputFile(const std::string& path, StopSignals& stopSignals, std::string& error);

}  // namespace status_host
