#include "os/host_os.h"

#include <platform/text.h>

namespace rix::os {

// The wide call, so that a folder with a non-ASCII name is found; a link or
// junction to a folder carries the folder attribute too.
bool IsFolder(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(platform::WideFromUtf8(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace rix::os
