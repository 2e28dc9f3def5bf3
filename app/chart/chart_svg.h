// The chart of a run as a standalone SVG document: one panel per active
// channel, all on one clock-time axis (UTC), each with labelled axes and its
// value series. Process CPU load samples of an empty process list leave a gap.
#pragma once

#include "run/channel_catalog.h"
#include "run/sample.h"

#include <string>
#include <vector>

namespace status_host {

// `series` is parallel to the catalog's channels.
std::string RenderChartSvg(const ChannelCatalog& catalog, const std::vector<std::vector<Sample>>& series,
                           const std::string& title);

}  // namespace status_host
