#include "os/host_os.h"

#include <sys/stat.h>

namespace rix::os {

bool IsFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace rix::os
