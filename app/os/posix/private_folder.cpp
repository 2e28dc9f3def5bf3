#include "os/tool_os.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace status_host::os {

std::string CreatePrivateFolder(std::string& error) {
    const char* root = std::getenv("TMPDIR");
    const std::string folder = (root != nullptr && root[0] != '\0') ? root : "/tmp";
    const std::string pattern = folder + "/status-host.XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {  // mkdtemp creates the folder with mode 0700
        // The pattern's XXXXXX would name no file: say the folder it was to be made in.
        error = "cannot create a private temporary folder in " + folder + ": " + std::strerror(errno);
        return {};
    }
    return buffer.data();
}

}  // namespace status_host::os
