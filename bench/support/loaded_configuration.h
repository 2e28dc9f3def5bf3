// A configuration file loaded through the host library into the plug-in's own
// root; systems still running are stopped and the tree cleared with the object.
#pragma once

#include <driver/acquisition.h>
#include <driver/status_configuration.h>
#include <platform/text.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <unistd.h>

namespace bench {

// A configuration document around `systems` (the <system> elements), written
// into a temporary folder of its own that is removed with the object.
class ConfigurationFile {
public:
    explicit ConfigurationFile(const std::string& systems)
        : folder_(std::filesystem::temp_directory_path() / ("status-bench-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(folder_);
        std::ofstream(Path()) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<configuration type=\"32514E44-0001-14F7-5354-415455532020\">\n"
                              << systems << "</configuration>\n";
    }
    ~ConfigurationFile() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    ConfigurationFile(const ConfigurationFile&) = delete;
    ConfigurationFile& operator=(const ConfigurationFile&) = delete;
    std::filesystem::path Path() const { return folder_ / "configuration.xml"; }

private:
    std::filesystem::path folder_;
};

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
