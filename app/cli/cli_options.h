// The command line of status-host.
#pragma once

#include "metrics/metrics_server.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace status_host {

enum class Command { Run, Check, List, Version, PrintConfig };

struct Options {
    Command command = Command::Run;
    std::string configPath;            // run: --config; check/list: FILE
    std::vector<std::string> watched;  // --watch: process names added to the built-in configuration
    bool saveConfig = false;
    std::optional<double> seconds;  // run until Ctrl-C when absent
    std::string recordPath;         // "" none, "-" standard output
    std::string recordFormat;       // "", "csv" or "jsonl" (overrides the extension)
    std::string chartPath;
    std::string pluginPath;             // "" the plug-in beside the executable
    std::optional<ServeAddress> serve;  // --serve: Prometheus metrics over HTTP
    std::string webConfigPath;          // --web.config.file: TLS and users for --serve
    bool quiet = false;                 // no live view
    bool verbose = false;               // show the trace's information messages
    double refreshSeconds = 0.0;        // 0: the view's default
    size_t queueCapacity = 65536;       // hidden: tests shrink it to show drops
};

struct ParseResult {
    std::optional<Options> options;  // absent: exit with `exitCode` (help printed, or an error)
    int exitCode = 0;
};

ParseResult ParseCommandLine(int argc, char** argv);

}  // namespace status_host
