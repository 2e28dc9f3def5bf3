#include "os/tool_os.h"

#include <platform/text.h>
#include <platform/windows_api.h>

#include <shellapi.h>

namespace status_host::os {

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) {
        arguments.push_back(platform::Utf8FromWide(wide[i]));
    }
    LocalFree(wide);
    return arguments;
}

std::string ExecutablePath() {
    std::vector<WCHAR> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return {};
        }
        if (length < buffer.size()) {
            return platform::Utf8FromWide(platform::WideStringView(buffer.data(), length));
        }
        buffer.resize(buffer.size() * 2);  // the name was cut short
    }
}

}  // namespace status_host::os
