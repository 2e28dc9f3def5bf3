// status-host: loads the Status acquisition plug-in the way the measurement
// application does and shows, records and charts what it delivers.
#include "cli/cli_options.h"
#include "cli/exit_codes.h"
#include "cli/outline_commands.h"
#include "run/default_configuration.h"
#include "run/run_command.h"
#include "cli/version_command.h"
#include "os/stop_signals.h"
#include "os/tool_os.h"

#include <cstdio>
#include <exception>
#include <new>
#include <optional>

namespace {

int Main(int argc, char** argv) {
    using namespace status_host;
    // Before anything else: a stop signal from the first moment on ends a run
    // in order (and no thread can start before the mask is set).
    std::optional<StopSignals> stopSignals;
    stopSignals.emplace();
    const os::StandardStreams streams;
    const std::vector<std::string> arguments = os::CommandLineArguments(argc, argv);
    std::vector<char*> utf8Argv;
    for (const std::string& argument : arguments) {
        utf8Argv.push_back(const_cast<char*>(argument.c_str()));
    }
    utf8Argv.push_back(nullptr);
    const ParseResult parsed = ParseCommandLine(static_cast<int>(arguments.size()), utf8Argv.data());
    if (!parsed.options) {
        return parsed.exitCode;
    }
    const Options& options = *parsed.options;
    if (options.command != Command::Run) {
        // The other commands end on a stop signal as any program does.
        if (const int signal = stopSignals->Poll(); signal != 0) {
            return 128 + signal;
        }
        stopSignals.reset();
    }
    switch (options.command) {
    case Command::Check: return RunCheck(options.configPath, stdout);
    case Command::List: return RunList(options.configPath, stdout);
    case Command::PrintConfig:
        return os::WriteText(stdout, BuiltInConfiguration(ExecutableOf(utf8Argv[0]), options.watched)) &&
                       std::fflush(stdout) == 0 && !std::ferror(stdout)
                   ? kExitOk
                   : kExitOutput;
    case Command::Version: return RunVersion(options.pluginPath, utf8Argv[0], stdout);
    case Command::Run: break;
    }
    return RunAcquisition(options, utf8Argv[0], *stopSignals);
}

}  // namespace

// Out of memory (or another failure of the library) on the main thread is
// one line and exit code 1, not an abort.
int main(int argc, char** argv) {
    try {
        return Main(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("status-host: out of memory\n", stderr);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "status-host: unexpected failure: %s\n", failure.what());
    }
    return status_host::kExitFailure;
}
