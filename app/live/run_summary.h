// The summary printed at the end of a run.
#pragma once

#include "run/channel_catalog.h"
#include "os/tool_os.h"
#include "run/sample_pump.h"
#include "run/trace_output.h"

#include <cstdint>
#include <cstdio>

namespace status_host {

struct RunTotals {
    double seconds = 0.0;
    uint64_t received = 0;  // callbacks from the plug-in
    uint64_t dropped = 0;   // lost to a full queue
    uint64_t unknownChannel = 0;
    uint64_t malformed = 0;
    size_t queueCapacity = 0;
    bool recording = false;
    uint64_t recorded = 0;  // samples in the recording
    const char* stopReason = "";
};

// False (errno set) when `out` cannot be written.
// `marks` are the channels whose values could not be read.
// `giveUp` as for os::WriteWaiting (ECANCELED when it gave up).
bool PrintSummary(
    std::FILE* out, const ChannelCatalog& catalog, const StatisticsSnapshot& snapshot,
    const RunTotals& totals, const ChannelMarks& marks = {},
    const os::GiveUpFunction& giveUp = [](std::chrono::milliseconds) { return false; });

}  // namespace status_host
