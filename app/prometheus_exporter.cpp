#include "prometheus_exporter.h"

namespace status_host {

PrometheusExporter::PrometheusExporter(const ChannelCatalog& catalog, const ExporterInfo& info)
    : latest_(catalog.Channels().size()), exposition_(catalog, info) {}

std::unique_ptr<PrometheusExporter> PrometheusExporter::Start(const ServeAddress& address,
                                                              const ChannelCatalog& catalog,
                                                              const ExporterInfo& info, std::string& error) {
    std::unique_ptr<PrometheusExporter> exporter(new PrometheusExporter(catalog, info));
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
