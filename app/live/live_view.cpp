#include "live/live_view.h"

#include "live/channel_table.h"
#include "os/tool_os.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace status_host {
namespace {

constexpr const char* kClearLine = "\x1b[2K";
constexpr const char* kClearBelow = "\x1b[J";

// A line cut to `columns` code points: a wrapped line would throw off the
// count of lines that the next redraw moves up over.
std::string Fit(const std::string& line, size_t columns) {
    if (columns == 0) {
        return line;
    }
    size_t seen = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80 && seen++ == columns - 1) {
            return line.substr(0, i);
        }
    }
    return line;
}

}  // namespace

LiveView::LiveView(const ChannelCatalog& catalog, std::FILE* out, bool terminal, TraceOutput& trace,
                   os::GiveUpFunction giveUp)
    : catalog_(catalog), out_(out), terminal_(terminal), trace_(trace), giveUp_(std::move(giveUp)) {
    if (terminal_) {
        trace_.SetHolding(true);
    }
}

std::string LiveView::HeaderLine(double elapsedSeconds, std::optional<double> remainingSeconds,
                                 const RunCounters& counters) {
    std::string line = "elapsed " + FormatDuration(elapsedSeconds);
    line +=
        remainingSeconds ? "  remaining " + FormatDuration(*remainingSeconds + 0.999) : "  (Ctrl-C to stop)";
    line += fmt::format("  samples {}", counters.received);
    if (counters.dropped > 0) {
        line += fmt::format("  DROPPED {}", counters.dropped);
    }
    return line;
}

std::vector<std::string> LiveView::FitRows(std::vector<std::string> lines, size_t rows) {
    // The cursor rests on the row below the last line: a full window would scroll.
    constexpr size_t kHeaderLines = 2;  // the elapsed line and the table's header
    if (rows == 0 || lines.size() < rows) {
        return lines;
    }
    const size_t kept = std::max(kHeaderLines, rows - 2);
    const size_t hidden = lines.size() - kept;
    lines.resize(kept);
    lines.push_back(
        fmt::format("({} more row{} hidden: a taller window shows them)", hidden, hidden == 1 ? "" : "s"));
    return lines;
}

bool LiveView::Update(const StatisticsSnapshot& snapshot, double elapsedSeconds,
                      std::optional<double> remainingSeconds, const RunCounters& counters) {
    if (!error_.empty()) {
        return false;
    }
    const os::TerminalSize window = terminal_ ? os::TerminalSizeOf(out_) : os::TerminalSize{};
    std::vector<std::string> lines;
    lines.push_back(HeaderLine(elapsedSeconds, remainingSeconds, counters));
    for (std::string& row :
         ChannelTable(catalog_, snapshot.channels, true, trace_.UnreadableChannels(), window.columns)) {
        lines.push_back(std::move(row));
    }
    std::string text;
    if (terminal_) {
        lines = FitRows(std::move(lines), window.rows);
        if (linesDrawn_ > 0) {
            text += fmt::format("\x1b[{}A\r", linesDrawn_);
        }
        // Trace messages that came in meanwhile scroll up above the table.
        for (const std::string& message : trace_.TakeHeld()) {
            text += kClearLine + message;
        }
        for (const std::string& line : lines) {
            text += kClearLine + Fit(line, window.columns) + "\n";
        }
        text += kClearBelow;
        linesDrawn_ = lines.size();
    } else {
        for (const std::string& line : lines) {
            text += line + "\n";
        }
        text += "\n";
    }
    if (givenUp_) {
        return true;
    }
    if (!os::WriteWaiting(out_, text, giveUp_)) {
        if (errno == ECANCELED) {
            givenUp_ = true;
            return true;
        }
        error_ = std::string(out_ == stdout ? "standard output" : "the live view's output") + ": " +
                 std::strerror(errno);
        return false;
    }
    return true;
}

void LiveView::Finish() {
    if (terminal_) {
        trace_.SetHolding(false);
    }
    linesDrawn_ = 0;
}

}  // namespace status_host
