// status-host: loads the Status acquisition plug-in the way the measurement
// application does and shows, records and charts what it delivers.
#include "cli_options.h"
#include "outline_commands.h"
#include "run_command.h"
#include "os/tool_os.h"

#include <cstdio>

int main(int argc, char** argv) {
    using namespace status_host;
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
    switch (options.command) {
    case Command::Check: return RunCheck(options.configPath, stdout);
    case Command::List: return RunList(options.configPath, stdout);
    case Command::Run: break;
    }
    return RunAcquisition(options, utf8Argv[0]);
}
