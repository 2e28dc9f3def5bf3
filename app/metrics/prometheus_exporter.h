// What `--serve` adds to a run: the latest values that the sample pump keeps,
// their exposition and the HTTP server that serves it.
#pragma once

#include "run/channel_catalog.h"
#include "metrics/latest_values.h"
#include "metrics/metrics_exposition.h"
#include "metrics/metrics_server.h"

#include <memory>
#include <string>

namespace status_host {

class PrometheusExporter {
public:
    // Null with a one-line reason in `error` when the server cannot listen.
    // The sizes of the disks' file systems are read at each scrape.
    static std::unique_ptr<PrometheusExporter> Start(const ServeAddress& address,
                                                     const ChannelCatalog& catalog, const ExporterInfo& info,
                                                     std::string& error,
                                                     std::unique_ptr<WebSecurity> security = nullptr);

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
