// The live view: the channel table with a header line of elapsed and
// remaining time. On a terminal it is redrawn in place; otherwise each update
// is printed as plain lines, one block per update.
#pragma once

#include "run/channel_catalog.h"
#include "run/sample_pump.h"
#include "os/tool_os.h"
#include "run/trace_output.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace status_host {

struct RunCounters {
    uint64_t received = 0;
    uint64_t dropped = 0;
};

class LiveView {
public:
    // `giveUp` is asked while a write waits for a reader that takes nothing
    // (os::WriteWaiting); a write given up leaves the view off for the rest
    // of the run, which then ends on the stop signal that gave it up.
    LiveView(
        const ChannelCatalog& catalog, std::FILE* out, bool terminal, TraceOutput& trace,
        os::GiveUpFunction giveUp = [](std::chrono::milliseconds) { return false; });

    // Draws the current state; `remaining` is absent for a run until Ctrl-C.
    // False once the output cannot be written (a closed pipe, a full disk):
    // the run then ends, as it does for a failed recording.
    bool Update(const StatisticsSnapshot& snapshot, double elapsedSeconds,
                std::optional<double> remainingSeconds, const RunCounters& counters);
    // Leaves the last table on screen and the cursor below it.
    void Finish();
    // Why the output failed ("standard output: Broken pipe"); "" while it works.
    const std::string& Error() const { return error_; }

    // The lines of a redraw cut to a window of `rows` rows (0: unknown): the
    // elapsed line and the table's header stay, and a last line says how many
    // rows are hidden.
    static std::vector<std::string> FitRows(std::vector<std::string> lines, size_t rows);

    // The header line, without escape codes.
    static std::string HeaderLine(double elapsedSeconds, std::optional<double> remainingSeconds,
                                  const RunCounters& counters);

private:
    const ChannelCatalog& catalog_;
    std::FILE* out_;
    bool terminal_;
    TraceOutput& trace_;
    os::GiveUpFunction giveUp_;
    bool givenUp_ = false;
    size_t linesDrawn_ = 0;
    std::string error_;
};

}  // namespace status_host
