// `status-host --version`: the versions of the tool, of the plug-in it loads
// and of the host library.
#pragma once

#include <cstdio>
#include <string>

namespace status_host {

// Loads the plug-in (`pluginPath`, as --plugin names it; "" the one beside the
// executable) to ask its version. Exit code 0, or kExitPlugin when it cannot
// be loaded (the other lines are printed all the same).
int RunVersion(const std::string& pluginPath, const char* argv0, std::FILE* out);

}  // namespace status_host
