// A configuration file loaded through the host library into the plug-in's own
// root; systems still running are stopped and the tree cleared with the object.
#pragma once

#include <driver/acquisition.h>
#include <driver/status_configuration.h>
#include <platform/text.h>

#include <filesystem>
#include <stdexcept>

namespace bench {

class LoadedConfiguration {
public:
    explicit LoadedConfiguration(const std::filesystem::path& file) {
        if (FAILED(root_.Load(platform::WideFromUtf8(file.string()).c_str(), kConfigurationType))) {
            throw std::runtime_error("the benchmark configuration was refused");
        }
    }
    ~LoadedConfiguration() {
        StopSystemsStillRunning(root_);
        root_.Clear();
    }
    LoadedConfiguration(const LoadedConfiguration&) = delete;
    LoadedConfiguration& operator=(const LoadedConfiguration&) = delete;
    CStatusConfiguration& Root() { return root_; }

private:
    static constexpr const char16_t* kConfigurationType = u"32514E44-0001-14F7-5354-415455532020";
    CStatusConfiguration root_;
};

}  // namespace bench
