// Configuration documents for the tests, written as the plug-in's host would:
// nested strings built from the root down, e.g.
// Configuration(System(Module(256, Channel(257, 1, 10.0)))).
#pragma once

#include <string>

namespace test_support {

// The configuration type of the plug-in, as its documents carry it.
inline constexpr char kConfigurationType[] = "32514E44-0001-14F7-5354-415455532020";

std::string Parameter(const std::string& name, const std::string& value);
inline std::string ProcessName(const std::string& name) {
    return Parameter("processName", name);
}

std::string Channel(unsigned type, unsigned id, double rate, bool active = true,
                    const std::string& parameters = "");

// What a module carries besides its type and channels, e.g.
// ModuleOptions().Rate(10).Parameters(ProcessName("app")).
struct ModuleOptions {
    ModuleOptions& Rate(double rate) {
        sampleRate = rate;
        return *this;
    }
    ModuleOptions& Inactive() {
        active = false;
        return *this;
    }
    ModuleOptions& Parameters(const std::string& text) {
        parameters = text;
        return *this;
    }

    double sampleRate = -1.0;  // < 0: no sampleRate attribute
    bool active = true;
    std::string parameters;
};
std::string Module(unsigned type, const std::string& channels, const ModuleOptions& options = {});

std::string System(const std::string& modules, bool active = true, const std::string& name = "");
std::string Configuration(const std::string& systems);

}  // namespace test_support
