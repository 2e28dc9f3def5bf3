// status-host: loads the Status acquisition plug-in the way the measurement
// application does and shows, records and charts what it delivers.
#include "cli_options.h"
#include "outline_commands.h"
#include "run_command.h"

#include <cstdio>

int main(int argc, char** argv) {
    using namespace status_host;
    const ParseResult parsed = ParseCommandLine(argc, argv);
    if (!parsed.options) {
        return parsed.exitCode;
    }
    const Options& options = *parsed.options;
    switch (options.command) {
    case Command::Check: return RunCheck(options.configPath, stdout);
    case Command::List: return RunList(options.configPath, stdout);
    case Command::Run: break;
    }
    return RunAcquisition(options, argv[0]);
}
