// Exit codes of status-host, as listed in --help and docs/usage.md.
#pragma once

namespace status_host {

enum ExitCode : int {
    kExitOk = 0,             // run finished (also when stopped by Ctrl-C or SIGTERM); check passed
    kExitFailure = 1,        // unexpected failure (an entry point of the plug-in failed or reported an
                             // error during the run, out of memory, no temp folder)
    kExitUsage = 2,          // bad command line
    kExitConfiguration = 3,  // configuration missing, unreadable or refused; check found problems
    kExitPlugin = 4,         // the plug-in cannot be loaded or lacks an entry point
    kExitOutput = 5,  // a recording, chart, saved configuration, live view or summary cannot be written
    kExitServe = 6,   // --serve cannot listen on its address
};

}  // namespace status_host
