#include "metrics/prometheus_exporter.h"

#include <platform/process_snapshot.h>
#include <platform/text.h>
#include <platform/windows_api.h>
#include <rix/string_tool.h>

namespace status_host {
namespace {

// The call the plug-in measures the free space with, so that both read the
// same file system in the same units; on Linux it gives up on a file system
// that does not answer, so a hung mount cannot hold the scrape.
std::optional<uint64_t> FileSystemSize(const std::string& path) {
    ULARGE_INTEGER total{};
    if (!GetDiskFreeSpaceExW(platform::WideFromUtf8(path).c_str(), nullptr, &total, nullptr)) {
        return std::nullopt;
    }
    return total.QuadPart;
}

// The machine's physical memory, from the call the plug-in measures the used
// memory with, so that a used share divides figures of one source.
std::optional<uint64_t> PhysicalMemorySize() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof(status);
    if (!GlobalMemoryStatusEx(&status)) {
        return std::nullopt;
    }
    return status.ullTotalPhys;
}

}  // namespace

std::optional<std::vector<uint32_t>> CountProcessesNamed(const std::vector<std::string>& names) {
    std::vector<platform::WideString> wideNames;
    wideNames.reserve(names.size());
    for (const std::string& name : names) {
        wideNames.push_back(platform::WideFromUtf8(name));
    }
    std::vector<uint32_t> counts(names.size(), 0);
    // The names that a tool-help snapshot gives, compared by the host's rule,
    // are how the plug-in finds a watched name's processes, also those it
    // cannot open. Id 0 is no process (Windows' idle entry).
    const bool listed = platform::for_each_process([&](const PROCESSENTRY32W& entry) {
        if (entry.th32ProcessID == 0) {
            return;
        }
        for (size_t name = 0; name < wideNames.size(); ++name) {
            if (CStringTool::CompareStringW(entry.szExeFile, wideNames[name].c_str())) {
                ++counts[name];
            }
        }
    });
    if (!listed) {
        return std::nullopt;
    }
    return counts;
}

PrometheusExporter::PrometheusExporter(const ChannelCatalog& catalog, const ExporterInfo& info)
    : latest_(catalog.Channels().size()), exposition_(catalog, info) {}

std::unique_ptr<PrometheusExporter> PrometheusExporter::Start(const ServeAddress& address,
                                                              const ChannelCatalog& catalog,
                                                              const ExporterInfo& info, std::string& error,
                                                              std::unique_ptr<WebSecurity> security,
                                                              std::unique_ptr<GzipEncoder> gzip) {
    ExporterInfo withSizes = info;
    withSizes.diskSize = FileSystemSize;
    withSizes.memorySize = PhysicalMemorySize;
    withSizes.ownProcess = os::ReadOwnProcessFigures;
    withSizes.processCounts = CountProcessesNamed;
    std::unique_ptr<PrometheusExporter> exporter(new PrometheusExporter(catalog, withSizes));
    PrometheusExporter* self = exporter.get();
    exporter->server_ = MetricsServer::Start(
        address,
        [self](ExpositionFormat format, std::string& out) {
            self->exposition_.Render(self->latest_, format, out);
        },
        error, std::move(security), std::move(gzip));
    if (!exporter->server_) {
        return nullptr;
    }
    return exporter;
}

}  // namespace status_host
