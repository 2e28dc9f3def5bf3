#include "metrics/gzip_encoding.h"

#include "os/tool_os.h"

namespace status_host {

std::unique_ptr<GzipEncoder> GzipEncoder::Load(const std::string& moduleFolder, std::string& error) {
    if (os::kGzipModuleFileName == nullptr) {
        error = "this build of status-host has no compression module";
        return nullptr;
    }
    std::unique_ptr<GzipEncoder> encoder(new GzipEncoder());
    encoder->module_ = encoder->library_.Load<StatusGzipModule>(moduleFolder + "/" + os::kGzipModuleFileName,
                                                                kStatusGzipModuleEntry, kGzipModuleVersion,
                                                                "compression module", error);
    return encoder->module_ != nullptr ? std::move(encoder) : nullptr;
}

bool GzipEncoder::Compress(std::string_view data, std::string& out) const {
    out.resize(module_->bound(data.size()));
    const size_t written = module_->compress(data.data(), data.size(), out.data(), out.size());
    out.resize(written);
    return written > 0;
}

}  // namespace status_host
