#include "live/run_summary.h"

#include "live/channel_table.h"

#include <fmt/format.h>

namespace status_host {

bool PrintSummary(std::FILE* out, const ChannelCatalog& catalog, const StatisticsSnapshot& snapshot,
                  const RunTotals& totals, const ChannelMarks& marks, const os::GiveUpFunction& giveUp) {
    std::string text = fmt::format("\nSummary: {:.1f} s, {}\n", totals.seconds, totals.stopReason);
    for (const std::string& line : ChannelTable(catalog, snapshot.channels, false, marks)) {
        text += line + "\n";
    }
    text += fmt::format("received {} samples", totals.received);
    if (totals.recording) {
        text += fmt::format(", recorded {}", totals.recorded);
    }
    text += fmt::format(", dropped {}", totals.dropped);
    if (totals.dropped > 0) {
        text += fmt::format(" (the queue of {} samples was full)", totals.queueCapacity);
    }
    if (totals.unknownChannel > 0) {
        text += fmt::format(", {} for channel ids not in the configuration (ignored)", totals.unknownChannel);
    }
    if (totals.malformed > 0) {
        text += fmt::format(", {} malformed deliveries (ignored)", totals.malformed);
    }
    text += "\n";
    return os::WriteWaiting(out, text, giveUp);
}

}  // namespace status_host
