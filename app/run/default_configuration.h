// The built-in configuration that status-host runs when no --config is given.
#pragma once

#include <string>
#include <vector>

namespace status_host {

// The configuration type that the plug-in opens its documents with.
inline constexpr const char* kConfigurationType = "32514E44-0001-14F7-5354-415455532020";

// CPU load at 10 Hz in one system; used memory and free disk space of
// `diskPath`'s volume at 1 Hz and the processes named `processName` (CPU
// load, working set, threads; the sum over every process of that name) at
// 2 Hz in a second, with a process module of the same three channels for
// each name in `watched` (--watch). A general module samples all its
// channels at its fastest channel's rate, hence the two systems.
std::string DefaultConfiguration(const std::string& diskPath, const std::string& processName,
                                 const std::vector<std::string>& watched = {});

// The built-in configuration of a run from the current folder (its volume's
// disk space; the executable's folder when the current one cannot be read),
// watching the processes named like `executable` and each of `watched`.
std::string BuiltInConfiguration(const std::string& executable, const std::vector<std::string>& watched);

}  // namespace status_host
