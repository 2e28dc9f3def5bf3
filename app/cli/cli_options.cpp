/*
 * Turns the argument vector into Options, or into a bare exit code when help was asked for or the
 * line is wrong. CLI11 writes the arguments into Options or into locals of ParseCommandLine, and
 * checks single values through SecondsWhere and its own validators. Rules that span several
 * options are tested after the parse, since options may come in any order. Requests to print the
 * configuration or versions, to check or to list return before the rules that only concern a run.
 * Help goes to standard output, complaints go to standard error.
 */
#include "cli/cli_options.h"

#include "cli/exit_codes.h"
#include "os/tool_os.h"
#include "recording/record_format.h"
#include "text/text_escape.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <cmath>
#include <cstdio>

namespace status_host {
namespace {

// This text repeats facts kept elsewhere: the exit codes of ExitCode, the default serve address
// and the rates of the built-in configuration. A change to one of those has to be made here too.
constexpr const char* kFooter =
    R"(Without a subcommand status-host runs the plug-in and shows its values live.
With no --config it measures this machine: CPU load at 10 Hz, used memory and
free disk space of the working folder's volume at 1 Hz, and the processes named
status-host (CPU load, working set, threads at 2 Hz, summed over every process
of that name: this run and any other that runs) as "status-host processes";
each --watch NAME adds the processes named NAME the same way.

Examples:
  status-host                                  live view until Ctrl-C
  status-host --seconds 60 --record run.csv --chart run.svg
  status-host --watch nginx --watch postgres   also watch two programs' processes
  status-host --print-config > my.xml          start a configuration of one's own
  status-host --config my.xml --record - --record-format jsonl > samples.jsonl
  status-host check my.xml                     list every problem of a configuration
  status-host list my.xml                      show its systems, modules and channels
  status-host --serve --quiet                  Prometheus metrics at http://127.0.0.1:9479/metrics
  status-host --serve 127.0.0.1:0              the same on a free port (printed at the start)
  status-host --serve 0.0.0.0:9479 --web.config.file web.yml   TLS and passwords beyond loopback

Exit codes:
  0  finished (also when stopped by Ctrl-C or SIGTERM); check found no problem
  1  unexpected failure (an entry point of the plug-in failed, the plug-in
     reported an error during the run, out of memory)
  2  bad command line
  3  configuration (or web configuration) missing, unreadable or refused;
     check found problems
  4  plug-in cannot be loaded
  5  recording, chart, saved configuration, live view or summary cannot be written
  6  --serve cannot listen (port in use, not an address of this machine), or
     cannot start its thread or its TLS)";

// A finite number of seconds that `inRange` accepts, with a message that
// names the range for anything else (not a number, nan, out of range).
CLI::Validator SecondsWhere(bool (*inRange)(double), const char* range) {
    // For CLI11 an empty result means the value is accepted, and other text is the error message.
    // `inRange` is a plain function pointer, so the lambdas passed in can't capture anything.
    return CLI::Validator(
        [inRange, range](std::string& text) -> std::string {
            // std::stod throws on text without a number and on one too large for a double, such as
            // 1e400. Both end in the message below. It also stops quietly at trailing text, so
            // "5s" gives 5 with `used` 1 of 2 characters and is refused by the length test. "nan"
            // and "inf" do parse, hence the isfinite test.
            try {
                size_t used = 0;
                const double value = std::stod(text, &used);
                if (used == text.size() && std::isfinite(value) && inRange(value)) {
                    return {};
                }
            } catch (const std::exception&) {
            }
            return "'" + text + "' is not a number of seconds " + range;
        },
        "");
}

}  // namespace

// A result without options tells the caller to exit at once with the code, the message being
// already written. When several requests are combined, --print-config wins over --version, and
// --version over a subcommand.
ParseResult ParseCommandLine(int argc, char** argv) {
    // CLI11 keeps references to the variables bound below and fills them during parse(), so they
    // must stay in scope until then and hold only their defaults before it.
    Options options;
    CLI::App app{"status-host: runs the Status acquisition plug-in and shows, records and charts its values",
                 "status-host"};
    app.footer(kFooter);
    // Zero subcommands means a run. At most one is allowed, so `check` and `list` can't both be
    // parsed.
    app.require_subcommand(0, 1);

    app.add_option("-c,--config", options.configPath,
                   "Run this configuration file (XML); it is never changed (the plug-in works on a copy)")
        ->type_name("FILE");
    // Without allow_extra_args(false) a vector option would go on taking the words after its first
    // value. This way each --watch takes one name, and two programs need the option twice.
    app.add_option("-w,--watch", options.watched,
                   "Also watch the processes named NAME (CPU load, working set, threads) in the built-in "
                   "configuration; repeatable")
        ->type_name("NAME")
        ->allow_extra_args(false);
    bool printConfig = false;
    app.add_flag("--print-config", printConfig,
                 "Print the built-in configuration (with the --watch names) as a file to edit, then exit");
    app.add_flag("--save-config", options.saveConfig,
                 "Write the plug-in's normalised form of the configuration back to the --config file");
    // Both bounds are exclusive, so 0 is refused and 0.5 is accepted. When the option is absent
    // the optional stays empty, which means no time limit.
    app.add_option("-s,--seconds", options.seconds,
                   "Stop after this many seconds (default: run until Ctrl-C)")
        ->type_name("N")
        ->check(SecondsWhere([](double value) { return value > 0.0 && value < 1e9; },
                             "above 0 and below 1000000000"));
    // The file name can't be checked here, because --record-format may still follow and make its
    // ending irrelevant. That test comes after the parse.
    app.add_option("-r,--record", options.recordPath,
                   "Record every sample to FILE.csv or FILE.jsonl; '-' writes to standard output")
        ->type_name("FILE");
    app.add_option("--record-format", options.recordFormat,
                   "Format of the recording, overriding the file name")
        ->type_name("csv|jsonl")
        ->check(CLI::IsMember({"csv", "jsonl"}).description(""));
    app.add_option("--chart", options.chartPath, "Write an SVG chart of the run to FILE.svg at the end")
        ->type_name("FILE.svg");
    app.add_option(
           "--plugin", options.pluginPath,
           std::string("Load this plug-in instead of ") + os::kPluginFileName + " beside the executable")
        ->type_name("PATH");
    // Both bounds are inclusive. A typed value therefore can't be 0, which Options uses for the
    // view's own default. The validator sees typed values only, not that default.
    app.add_option("--refresh", options.refreshSeconds,
                   "Seconds between live view updates (default 0.25 on a terminal, 1 otherwise)")
        ->type_name("SECONDS")
        ->check(
            SecondsWhere([](double value) { return value >= 0.05 && value <= 3600.0; }, "from 0.05 to 3600"));
    // The address is optional, so the text may be empty although --serve was given. The option
    // pointer is kept to ask count() after the parse.
    std::string serveText;
    CLI::Option* serve =
        app.add_option("--serve", serveText,
                       "Serve the latest values as Prometheus metrics at http://ADDRESS:PORT/metrics "
                       "(default 127.0.0.1:9479; port 0 picks a free one)")
            ->type_name("[ADDRESS:PORT]")
            ->expected(0, 1);
    CLI::Option* webConfig =
        app.add_option("--web.config.file", options.webConfigPath,
                       "With --serve: TLS and basic authentication from this web configuration (the "
                       "exporters' format: tls_server_config, basic_auth_users)")
            ->type_name("PATH");
    app.add_flag("-q,--quiet", options.quiet, "No live view; only the summary at the end");
    app.add_flag("-v,--verbose", options.verbose,
                 "Also show the informational trace of the plug-in and library");
    bool version = false;
    app.add_flag(
        "-V,--version", version,
        "Print the versions of status-host, the plug-in (with --plugin: that one) and the host library");
    // For tests: a tiny queue shows how overflow is reported.
    app.add_option("--queue-capacity", options.queueCapacity, "")->group("")->check(CLI::Range(2, 1 << 24));

    CLI::App* check =
        app.add_subcommand("check", "Check a configuration file and print every problem with its line");
    std::string checkPath;
    check->add_option("FILE", checkPath, "Configuration file")->required();
    CLI::App* list =
        app.add_subcommand("list", "Print the systems, modules and channels of a configuration file");
    std::string listPath;
    list->add_option("FILE", listPath, "Configuration file")->required();

    // CallForHelp derives from ParseError in CLI11, so its handler has to come first. In the other
    // order --help would be reported as a usage error.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        os::WriteText(stdout, app.help());
        return {std::nullopt, kExitOk};
    } catch (const CLI::ParseError& error) {
        // The message can quote what was typed, so it passes through TerminalText before it
        // reaches the terminal.
        os::WriteText(stderr, fmt::format("status-host: {}\nRun 'status-host --help' for the options.\n",
                                          TerminalText(error.what())));
        return {std::nullopt, kExitUsage};
    }

    auto usageError = [](const std::string& message) {
        os::WriteText(stderr, fmt::format("status-host: {}\nRun 'status-host --help' for the options.\n",
                                          TerminalText(message)));
        return ParseResult{std::nullopt, kExitUsage};
    };
    // This has to run before the subcommands store their FILE in configPath. Up to here a
    // non-empty path can only come from --config.
    if (!options.configPath.empty() && (printConfig || !options.watched.empty())) {
        return usageError(std::string(printConfig ? "--print-config" : "--watch") +
                          " works on the built-in configuration, not on --config FILE (add a process "
                          "module to the file instead)");
    }
    // Tested ahead of the --print-config return, so an empty name is refused there as well as in a
    // run.
    for (const std::string& name : options.watched) {
        if (name.empty()) {
            return usageError("--watch needs the name of an executable");
        }
    }
    if (printConfig) {
        options.command = Command::PrintConfig;
        return {options, kExitOk};
    }
    if (version) {
        options.command = Command::Version;
        return {options, kExitOk};
    }
    // `check` and `list` reuse configPath for their own FILE, replacing a path given with
    // --config.
    if (check->parsed()) {
        options.command = Command::Check;
        options.configPath = checkPath;
    } else if (list->parsed()) {
        options.command = Command::List;
        options.configPath = listPath;
    }
    // From here on the command is a run, so configPath again means the --config file in the tests
    // below.
    if (options.command != Command::Run) {
        return {options, kExitOk};
    }
    // A parsed address is what marks serving as wanted. If the text can't be parsed, `error` holds
    // the reason for the message.
    if (serve->count() > 0) {
        std::string error;
        options.serve = ParseServeAddress(serveText, error);
        if (!options.serve) {
            return usageError(error);
        }
    }
    // Comes after the address was parsed, because it relies on options.serve being set whenever
    // --serve was given.
    if (webConfig->count() > 0 && !options.serve) {
        return usageError("--web.config.file needs --serve");
    }
    if (options.saveConfig && options.configPath.empty()) {
        return usageError("--save-config needs --config FILE (the built-in default has no file to save to)");
    }
    // An ending is needed only to choose the format. "-" has none and passes, and with
    // --record-format the file may have any name.
    if (!options.recordPath.empty() && options.recordPath != "-" && options.recordFormat.empty() &&
        !RecordFormatFromPath(options.recordPath)) {
        return usageError(fmt::format(
            "--record {}: the name must end in .csv or .jsonl (or use --record-format)", options.recordPath));
    }
    // The comparison is case-sensitive, so run.svg passes and run.SVG is refused.
    if (!options.chartPath.empty() && !options.chartPath.ends_with(".svg")) {
        return usageError(fmt::format("--chart {}: the name must end in .svg (the chart is an SVG image)",
                                      options.chartPath));
    }
    // With matching names the recording and the chart would go to one file. The ending rules don't
    // rule this out: `--record run.svg --record-format csv --chart run.svg` gets as far as this
    // test.
    if (!options.recordPath.empty() && options.recordPath == options.chartPath) {
        return usageError("--record and --chart name the same file");
    }
    return {options, kExitOk};
}

}  // namespace status_host
