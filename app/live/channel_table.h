// The per-channel table shared by the live view and the end-of-run summary.
#pragma once

#include "run/channel_catalog.h"
#include "live/channel_statistics.h"
#include "run/trace_output.h"

#include <optional>
#include <string>
#include <vector>

namespace status_host {

// "CPU load", or "CPU load (status-host)" for a process channel.
std::string DisplayName(const ChannelInfo& channel);

// The latest value for a person: "23", "not running", "-" (none yet).
std::string FormatLatest(const ChannelStatistics& statistics);

// Rows for the active channels, with a header row; no trailing newline per
// row. With `withLatest` the table has a column of the latest value. A
// channel with a mark (its value could not be read) gets it in a last column,
// "note", which the table has only when some active channel is marked.
// With `columns` above 0 the table drops whole columns from the right, as
// top does, until its rows fit that width (the id and the name stay).
std::vector<std::string> ChannelTable(const ChannelCatalog& catalog,
                                      const std::vector<ChannelStatistics>& statistics, bool withLatest,
                                      const ChannelMarks& marks = {}, size_t columns = 0);

// "01:02:03" for a duration in seconds.
std::string FormatDuration(double seconds);

}  // namespace status_host
