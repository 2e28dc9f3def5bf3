#include "cli/version_command.h"

#include "cli/exit_codes.h"
#include "os/tool_os.h"
#include "run/plugin_library.h"
#include "run/run_command.h"
#include "run/trace_output.h"
#include "text/text_escape.h"

#include <platform/text.h>
#include <rix/file_tool.h>
#include <rix/library_version.h>
#include <status_version.h>

#include <fmt/format.h>

namespace status_host {

int RunVersion(const std::string& pluginOption, const char* argv0, std::FILE* out) {
    const std::string executable = ExecutableOf(argv0);
    os::WriteText(out, fmt::format("status-host {}\n", STATUS_VERSION));
    os::WriteText(out, fmt::format("host library RtRixApi {} (interface V05.02)\n", rix::LibraryVersion()));

    // The plug-in announces its version when its driver is opened.
    const std::string path = PluginPathFor(pluginOption, executable);
    TraceOutput trace(false);
    trace.Install();
    trace.SetHolding(true);  // its messages are not this command's output
    std::string error;
    std::unique_ptr<PluginLibrary> plugin = PluginLibrary::Load(path, error);
    if (!plugin) {
        os::WriteText(stderr, fmt::format("status-host: {}\n", TerminalText(error)));
        return kExitPlugin;
    }
    const PluginEntryPoints& entry = plugin->Entry();
    if (entry.InitDriver(0, platform::WideFromUtf8(rix::FolderOf(executable)).c_str(), 0) >= 0) {
        DriverSession driver(entry);
    }
    const std::string version = trace.PluginVersion();
    os::WriteText(
        out, fmt::format("plug-in {} {}\n", TerminalText(path),
                         version.empty() ? std::string("(announced no version)") : TerminalText(version)));
    return kExitOk;
}

}  // namespace status_host
