// The built-in configuration that status-host runs when no --config is given.
#pragma once

#include <string>

namespace status_host {

// The configuration type that the plug-in opens its documents with.
inline constexpr const char* kConfigurationType = "32514E44-0001-14F7-5354-415455532020";

// CPU load at 10 Hz in one system; used memory and free disk space of
// `diskPath`'s volume at 1 Hz and the processes named `processName` (CPU
// load, working set, threads) at 2 Hz in a second. A general module samples
// all its channels at its fastest channel's rate, hence the two systems.
std::string DefaultConfiguration(const std::string& diskPath, const std::string& processName);

}  // namespace status_host
