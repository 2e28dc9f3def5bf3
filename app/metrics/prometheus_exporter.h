// What `--serve` adds to a run: the latest values that the sample pump keeps,
// their exposition and the HTTP server that serves it.
#pragma once

#include "run/channel_catalog.h"
#include "metrics/latest_values.h"
#include "metrics/metrics_exposition.h"
#include "metrics/metrics_server.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace status_host {

// The running processes of each of `names` (UTF-8) in a new process list, as
// the plug-in matches a watched name, those that may not be opened included;
// nullopt when no list can be had.
std::optional<std::vector<uint32_t>> CountProcessesNamed(const std::vector<std::string>& names);

class PrometheusExporter {
public:
    // Null with a one-line reason in `error` when the server cannot listen.
    // The sizes of the disks' file systems are read at each scrape.
    static std::unique_ptr<PrometheusExporter> Start(const ServeAddress& address,
                                                     const ChannelCatalog& catalog, const ExporterInfo& info,
                                                     std::string& error,
                                                     std::unique_ptr<WebSecurity> security = nullptr,
                                                     std::unique_ptr<GzipEncoder> gzip = nullptr);

    // For the data callback and the sample pump.
    LatestValues& Latest() { return latest_; }
    const MetricsServer& Server() const { return *server_; }

private:
    PrometheusExporter(const ChannelCatalog& catalog, const ExporterInfo& info);

    LatestValues latest_;
    MetricsExposition exposition_;
    std::unique_ptr<MetricsServer> server_;  // last: its threads read the members above
};

}  // namespace status_host
