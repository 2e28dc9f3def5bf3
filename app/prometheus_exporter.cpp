#include "prometheus_exporter.h"

#include "os/tool_os.h"

namespace status_host {

PrometheusExporter::PrometheusExporter(const ChannelCatalog& catalog, const ExporterInfo& info)
    : latest_(catalog.Channels().size()), exposition_(catalog, info) {}

std::unique_ptr<PrometheusExporter> PrometheusExporter::Start(const ServeAddress& address,
                                                              const ChannelCatalog& catalog,
                                                              const ExporterInfo& info, std::string& error) {
    ExporterInfo withSizes = info;
    withSizes.diskSize = os::FileSystemSize;
    std::unique_ptr<PrometheusExporter> exporter(new PrometheusExporter(catalog, withSizes));
    PrometheusExporter* self = exporter.get();
    exporter->server_ = MetricsServer::Start(
        address,
        [self](ExpositionFormat format, std::string& out) {
            self->exposition_.Render(self->latest_, format, out);
        },
        error);
    if (!exporter->server_) {
        return nullptr;
    }
    return exporter;
}

}  // namespace status_host
