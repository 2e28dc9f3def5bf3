// gzip for the metrics server's answers, as exporters compress when the
// scraper sends "Accept-Encoding: gzip" (Prometheus does): through the
// compression module, which only a run that serves loads.
#pragma once

#include "metrics/gzip_module_api.h"
#include "metrics/module_library.h"

#include <memory>
#include <string>
#include <string_view>

namespace status_host {

class GzipEncoder {
public:
    // Loads the module from `moduleFolder`; null with a one-line reason in
    // `error` (this build has none, or it cannot be loaded).
    static std::unique_ptr<GzipEncoder> Load(const std::string& moduleFolder, std::string& error);

    // `data` as one gzip member, in place of what `out` held; false when it
    // could not be compressed.
    bool Compress(std::string_view data, std::string& out) const;

private:
    GzipEncoder() = default;

    ModuleLibrary library_;
    const StatusGzipModule* module_ = nullptr;
};

}  // namespace status_host
